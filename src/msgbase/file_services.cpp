/*
 * Wraps POSIX file, lock, directory and heap calls for the msgbase layer, turning failures into
 * plain return values with the cause in msgbase_errno. Opens share one retrying helper, and
 * transfers pass countable and a fault check before the loop or call that moves the bytes. Name
 * lookups try the given spelling first and list the directory only when that misses. Blocks handed
 * out here come from malloc and go back through mb_free. Fault-injection counters, one set per
 * thread, number many of these calls, so adding, dropping or reordering a counted step shifts
 * which call a given setting makes fail.
 */
#include "msgbase/file_services.h"

#include "msgbase/msgbase.h"
#include "ascii.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

thread_local FaultInjection fault_injection = {};

void set_fault_injection(uint64_t fail_allocation_at, uint64_t fail_io_at)
{
    // Both counters restart at zero, so the positions count from the next call on this thread: 1
    // fails the very next one, 0 fails none.
    fault_injection = {fail_allocation_at, fail_io_at, 0, 0};
}

// Counts one call of the kind; true when the test switch says it must fail.
static bool injected_allocation_failure()
{
    // The count advances even with the switch off. Equality makes exactly one call fail; those
    // after it succeed again, which lets a test watch the recovery.
    ++fault_injection.allocations;
    if (fault_injection.fail_allocation_at != 0 &&
        fault_injection.allocations == fault_injection.fail_allocation_at) {
        msgbase_errno = ENOMEM;
        return true;
    }
    return false;
}

// Has the side effect of counting, so call it once for each simulated system call, before the real
// one.
bool io_fault_injected()
{
    ++fault_injection.io_calls;
    if (fault_injection.fail_io_at != 0 && fault_injection.io_calls == fault_injection.fail_io_at) {
        msgbase_errno = EIO;
        return true;
    }
    return false;
}

// Must run straight after the failed call, since any library call in between may overwrite errno.
static void note_errno()
{
    msgbase_errno = errno;
}

static int open_flags(FileAccess access, FileDisposition disposition)
{
    // Close-on-exec keeps a program started by this process from inheriting the descriptor.
    int flags = O_CLOEXEC;
    switch (access) {
    case ACCESS_READ: flags |= O_RDONLY; break;
    case ACCESS_WRITE: flags |= O_WRONLY; break;
    case ACCESS_READ_WRITE: flags |= O_RDWR; break;
    }
    switch (disposition) {
    case OPEN_EXISTING: break;
    case OPEN_CREATE_TRUNCATE: flags |= O_CREAT | O_TRUNC; break;
    // With O_EXCL an existing name fails with EEXIST, which file_create_beside relies on to find a
    // free name.
    case OPEN_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    }
    return flags;
}

// Runs an open call again while a signal interrupts it: the descriptor, or
// NO_FILE with the errno noted.
template <typename OpenCall>
static FileHandle open_retrying(OpenCall open_call)
{
    int fd;
    do {
        fd = open_call();
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        note_errno();
        return NO_FILE;
    }
    return fd;
}

// The handle serves as the directory argument of file_open_in. O_DIRECTORY makes a path that is
// something else fail with ENOTDIR.
FileHandle directory_open(const char* path)
{
    return open_retrying([path] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

FileHandle file_open_in(FileHandle directory, const char* name, FileAccess access,
                        FileDisposition disposition)
{
    int flags = open_flags(access, disposition);
    // A relative name is resolved against the open directory, so it still works if that directory
    // is renamed meanwhile. The mode 0666 is narrowed by the umask.
    return open_retrying([=] { return openat(directory, name, flags, 0666); });
}

FileHandle file_open(const char* path, FileAccess access, FileDisposition disposition)
{
    int flags = open_flags(access, disposition);
    return open_retrying([=] { return open(path, flags, 0666); });
}

int file_close(FileHandle file)
{
    // Not repeated after EINTR: Linux has released the descriptor by then, and a second close
    // could hit one that another thread has just received.
    if (close(file) != 0) {
        note_errno();
        return -1;
    }
    return 0;
}

int file_seek(FileHandle file, uint64_t offset)
{
    if (io_fault_injected())
        return -1;
    // An offset above INT64_MAX would turn negative in the cast to off_t, so it is refused before
    // lseek sees it.
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) {
        note_errno();
        return -1;
    }
    return 0;
}

int64_t file_size(FileHandle file)
{
    if (io_fault_injected())
        return -1;
    struct stat info;
    if (fstat(file, &info) != 0) {
        note_errno();
        return -1;
    }
    return info.st_size;
}

// Reads until count bytes have come or the file ends; pread when at_offset.
static uint32_t read_fully(FileHandle file, bool at_offset, uint64_t offset, void* buffer,
                           uint32_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    // A short count means the file ended. An error discards what had already come and gives
    // RAW_ERROR, unlike write_fully. If 60 of 100 bytes arrive first, the next round asks for 40
    // at offset + 60. The pread branch leaves the file position alone.
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = at_offset ? pread(file, bytes + done, count - done,
                                        static_cast<off_t>(offset + done))
                                : read(file, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            note_errno();
            return RAW_ERROR;
        }
        if (got == 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

static uint32_t write_fully(FileHandle file, bool at_offset, uint64_t offset, const void* buffer,
                            uint32_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // An error after some bytes went out returns their number, with msgbase_errno set; RAW_ERROR
    // means nothing was written. Callers must therefore compare the result with count to detect a
    // failure.
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = at_offset ? pwrite(file, bytes + done, count - done,
                                         static_cast<off_t>(offset + done))
                                : write(file, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            note_errno();
            return done > 0 ? done : RAW_ERROR;
        }
        // Without this exit a write that takes no bytes would loop forever.
        if (put == 0)
            break;
        done += static_cast<uint32_t>(put);
    }
    return done;
}

// All ones is the failure value of a count: a transfer of that many bytes
// is cut by one byte.
static uint32_t countable(uint32_t count)
{
    return count == RAW_ERROR ? count - 1 : count;
}

// The checks in front of a transfer at an offset, which counts as a seek and
// a read or write: true when it must fail (an injected fault, or an offset
// past what the system can address, with EINVAL).
static bool positioned_transfer_refused(uint64_t offset, uint32_t count)
{
    // Two calls on purpose: the first stands for the seek, the second for the transfer. When the
    // first fails, the second is not counted.
    if (io_fault_injected() || io_fault_injected())
        return true;
    // Subtracting on the right cannot wrap, as count has only 32 bits, whereas offset + count
    // could. For count 100 the highest accepted offset is INT64_MAX - 100, so every offset + done
    // in the loops fits off_t.
    if (offset > static_cast<uint64_t>(INT64_MAX) - count) {
        msgbase_errno = EINVAL;
        return true;
    }
    return false;
}

// Reads from the file's current position and advances it, so it depends on an earlier file_seek or
// transfer; read_at does not.
uint32_t raw_read(FileHandle file, void* buffer, uint32_t count)
{
    count = countable(count);
    if (io_fault_injected())
        return RAW_ERROR;
    return read_fully(file, false, 0, buffer, count);
}

uint32_t raw_write(FileHandle file, const void* buffer, uint32_t count)
{
    count = countable(count);
    if (io_fault_injected())
        return RAW_ERROR;
    return write_fully(file, false, 0, buffer, count);
}

uint32_t read_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count)
{
    count = countable(count);
    if (positioned_transfer_refused(offset, count))
        return RAW_ERROR;
    return read_fully(file, true, offset, buffer, count);
}

// Unlike read_at, stops after one successful pread, so a short count does not prove that the file
// has ended. Only an interrupted call is repeated.
uint32_t read_once_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count)
{
    count = countable(count);
    if (positioned_transfer_refused(offset, count))
        return RAW_ERROR;
    for (;;) {
        ssize_t got = pread(file, buffer, count, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<uint32_t>(got);
        if (errno != EINTR) {
            note_errno();
            return RAW_ERROR;
        }
    }
}

uint32_t write_at(FileHandle file, uint64_t offset, const void* buffer, uint32_t count)
{
    count = countable(count);
    if (positioned_transfer_refused(offset, count))
        return RAW_ERROR;
    return write_fully(file, true, offset, buffer, count);
}

int sharing_installed()
{
    return 1;
}

// Returns nothing: a failed flush shows only in msgbase_errno.
void commit_file(FileHandle file)
{
    if (fsync(file) != 0)
        note_errno();
}

static int set_record_lock(FileHandle file, short type, uint64_t offset, uint64_t length)
{
    // The zero fill matters: open file description locks require l_pid to be 0.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // A length of 0 locks from offset to the end of the file, however far it grows.
    lock.l_len = static_cast<off_t>(length);
    // The lock belongs to the open file description, not the process: two separate opens conflict
    // even within one process, and closing another descriptor of the file does not drop it. The
    // call does not wait; a range held elsewhere fails at once.
    if (fcntl(file, F_OFD_SETLK, &lock) != 0) {
        note_errno();
        return -1;
    }
    return 0;
}

// A write lock needs a file opened for writing, otherwise fcntl fails with EBADF.
int record_lock(FileHandle file, uint64_t offset, uint64_t length)
{
    return set_record_lock(file, F_WRLCK, offset, length);
}

int record_unlock(FileHandle file, uint64_t offset, uint64_t length)
{
    return set_record_lock(file, F_UNLCK, offset, length);
}

void pause_milliseconds(uint32_t milliseconds)
{
    // 1500 milliseconds become 1 second and 500000000 nanoseconds; the nanosecond part must stay
    // below one second.
    struct timespec rest = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the time left in rest, so a signal does not lengthen the pause.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// The caller supplies temp_path with room for strlen(path) + BESIDE_NAME_ROOM bytes. The new file
// sits in the same directory as path, hence normally on the same file system, as file_rename
// needs.
FileHandle file_create_beside(const char* path, char* temp_path)
{
    // Shared by all threads, so two of them never try the same number at once.
    static std::atomic<unsigned long> count{0};
    struct stat old;
    bool replaces = stat(path, &old) == 0;
    FileHandle file = NO_FILE;
    // A name left by a process of the same id that ended midway is passed over.
    for (int attempt = 0; attempt < 100 && file == NO_FILE; ++attempt) {
        // For path "a.dat" in process 1234 the first name is "a.dat.new1234-0", the next
        // "a.dat.new1234-1".
        std::snprintf(temp_path, std::strlen(path) + BESIDE_NAME_ROOM, "%s.new%ld-%lu", path,
                      static_cast<long>(getpid()), count++);
        if (io_fault_injected())
            return NO_FILE;
        file = open_retrying([=] { return open(temp_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        // Only a taken name is worth another number; other errors would recur. After 100 taken
        // names the result is NO_FILE with EEXIST.
        if (file == NO_FILE && msgbase_errno != EEXIST)
            return NO_FILE;
    }
    if (file != NO_FILE && replaces) {
        // Only a privileged process can keep the owner; otherwise the new file
        // is the writer's own, as a file it created would be.
        int owner_kept = fchown(file, old.st_uid, old.st_gid);
        (void)owner_kept;
        // Must follow fchown, which can clear the set-user-ID and set-group-ID bits.
        fchmod(file, old.st_mode & 07777);
    }
    return file;
}

int file_rename(const char* from, const char* to)
{
    if (io_fault_injected())
        return -1;
    // An existing target is replaced in one step, so other processes see either the old file or
    // the new one.
    if (rename(from, to) != 0) {
        note_errno();
        return -1;
    }
    return 0;
}

int file_delete(const char* path)
{
    if (unlink(path) != 0) {
        note_errno();
        return -1;
    }
    return 0;
}

int make_directory(const char* path)
{
    // A directory that already exists counts as a failure, with EEXIST.
    if (mkdir(path, 0777) != 0) {
        note_errno();
        return -1;
    }
    return 0;
}

int path_is_directory(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        note_errno();
        return 0;
    }
    // stat succeeded here, so errno holds no reason and ENOTDIR is set by hand.
    if (!S_ISDIR(info.st_mode)) {
        msgbase_errno = ENOTDIR;
        return 0;
    }
    return 1;
}

int path_is_file(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        note_errno();
        return 0;
    }
    // Something that exists but is no regular file gives 0 without touching msgbase_errno, unlike
    // path_is_directory.
    return S_ISREG(info.st_mode) ? 1 : 0;
}

char* name_with_extension(const char* path, const char* extension, bool upper)
{
    size_t path_length = std::strlen(path);
    size_t extension_length = std::strlen(extension);
    auto* name = static_cast<char*>(mb_alloc(path_length + extension_length + 1));
    if (name == nullptr)
        return nullptr;
    std::memcpy(name, path, path_length);
    // The bound includes the extension's terminating NUL, which ends the new name. Only the
    // extension changes case, never the path.
    for (size_t i = 0; i <= extension_length; ++i)
        name[path_length + i] = upper ? ascii_upper(extension[i]) : extension[i];
    return name;
}

namespace {

// True when a and b differ at most in the case of ASCII letters.
bool same_ignoring_case(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    }
    // At least one string has ended here, so they match only if both have: "ab" against "abc"
    // compares NUL with 'c' and fails.
    return *a == *b;
}

}  // namespace

// Looks in the directory of name (whose last component is base_length bytes
// of base followed by an extension) for a file whose name differs from it at
// most in the letter case of the extension, and writes the bytewise smallest
// such extension over name's. False when there is none.
static bool take_extension_case(char* name, size_t directory_length, size_t base_length)
{
    char* base = name + directory_length;
    char* extension = base + base_length;
    size_t name_length = base_length + std::strlen(extension);
    // Cutting the name at its base turns it into the directory path for opendir without a copy:
    // "data/msgs.idx" with directory_length 5 reads "data/". The saved byte must be back before
    // the comparisons below.
    char kept = *base;
    *base = '\0';
    DIR* listing = opendir(directory_length == 0 ? "." : name);
    *base = kept;
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        const char* candidate = entry->d_name;
        // The length test comes first: it keeps memcmp inside the candidate and guarantees that
        // the memcpy below fits name's own buffer.
        if (std::strlen(candidate) != name_length || std::memcmp(candidate, base, base_length) != 0 ||
            !same_ignoring_case(candidate + base_length, extension))
            continue;
        // extension holds the best spelling so far, so the result does not depend on listing
        // order: ".IDX" replaces ".idx", as capitals sort first. Overwriting it does not disturb
        // the match, which ignores case.
        if (!found || std::strcmp(candidate + base_length, extension) < 0)
            std::memcpy(extension, candidate + base_length, name_length - base_length);
        found = true;
    }
    closedir(listing);
    return found;
}

char* file_name_any_case(const char* path, const char* extension)
{
    char* name = name_with_extension(path, extension, false);
    if (name == nullptr)
        return nullptr;
    size_t path_length = std::strlen(path);
    struct stat info;
    // Only a missing file starts the search; after any other error the name is returned as
    // spelled.
    if (stat(name, &info) == 0 || errno != ENOENT)
        return name;
    const char* slash = std::strrchr(path, '/');
    // Counts the slash: "data/msgs" gives 5, leaving a base of 4 bytes. A path ending in a slash
    // has no base and is not searched.
    size_t directory_length = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    if (directory_length < path_length)
        take_extension_case(name, directory_length, path_length - directory_length);
    // The name comes back even when no file was found, so null means only that memory ran out. The
    // caller frees it.
    return name;
}

namespace {

// The heap copy of path + the extension as a directory entry spells it.
char* name_as_listed(const char* path, size_t path_length, const char* entry, size_t base_length)
{
    size_t entry_length = std::strlen(entry);
    // For path "data/msgs" and entry "msgs.IDX" this is 9 + 8 - 4 + 1 = 14 bytes: the path, the 4
    // bytes of extension and the NUL.
    auto* name = static_cast<char*>(mb_alloc(path_length + entry_length - base_length + 1));
    if (name == nullptr)
        return nullptr;
    std::memcpy(name, path, path_length);
    std::memcpy(name + path_length, entry + base_length, entry_length - base_length + 1);
    return name;
}

// Lists the directory of path once for the extensions still missing.
// 0, or -1 (msgbase_errno set).
int list_for_missing(const char* path, const char* const* extensions, size_t count, char** found)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    size_t base_length = std::strlen(base);
    size_t path_length = std::strlen(path);
    char* directory = nullptr;
    if (slash == nullptr) {
        directory = mb_copy_string(".");
    } else {
        // For a file directly under the root the slash itself is the directory, so one byte is
        // kept instead of none.
        size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        directory = static_cast<char*>(mb_alloc(length + 1));
        if (directory != nullptr) {
            std::memcpy(directory, path, length);
            directory[length] = '\0';
        }
    }
    if (directory == nullptr)
        return -1;
    if (io_fault_injected()) {
        mb_free(directory);
        return -1;
    }
    DIR* listing = opendir(directory);
    // Saved before mb_free, which may change errno.
    int open_errno = errno;
    mb_free(directory);
    if (listing == nullptr) {
        if (open_errno == ENOENT || open_errno == ENOTDIR)
            return 0;  // no directory: none of the files
        msgbase_errno = open_errno;
        return -1;
    }
    int result = 0;
    for (;;) {
        if (io_fault_injected()) {
            result = -1;
            break;
        }
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                note_errno();
                result = -1;
            }
            break;
        }
        const char* name = entry->d_name;
        // An entry shorter than base differs at its NUL and is skipped, so name + base_length
        // below stays inside the entry.
        if (std::strncmp(name, base, base_length) != 0)
            continue;
        for (size_t i = 0; i < count; ++i) {
            // A filled slot is left alone, so the first matching entry listed wins, and each entry
            // fills at most one slot.
            if (found[i] != nullptr || !same_ignoring_case(name + base_length, extensions[i]))
                continue;
            found[i] = name_as_listed(path, path_length, name, base_length);
            if (found[i] == nullptr)
                result = -1;
            break;
        }
        if (result != 0)
            break;
    }
    closedir(listing);
    return result;
}

}  // namespace

// Returns 0 even when files are missing; their slots are then null. The names found are the
// caller's to free. Failed probes also set msgbase_errno, so it means something only after -1.
int find_files_any_case(const char* path, const char* const* extensions, size_t count,
                        char** found)
{
    for (size_t i = 0; i < count; ++i)
        found[i] = nullptr;
    size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/')
        return 0;  // no name to put an extension behind
    bool missing = false;
    int result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        // Tries the extension as given, then in capitals, so the directory is read only for
        // spellings that neither matches.
        for (bool upper : {false, true}) {
            char* name = name_with_extension(path, extensions[i], upper);
            if (name == nullptr) {
                result = -1;
                break;
            }
            if (path_is_file(name) != 0) {
                found[i] = name;
                break;
            }
            mb_free(name);
        }
        missing = missing || found[i] == nullptr;
    }
    if (result == 0 && missing)
        result = list_for_missing(path, extensions, count, found);
    if (result != 0) {
        // On failure the caller gets nothing to free: names already found are released, and null
        // slots pass through mb_free harmlessly.
        for (size_t i = 0; i < count; ++i) {
            mb_free(found[i]);
            found[i] = nullptr;
        }
    }
    return result;
}

char* blank_control_chars(char* text)
{
    for (char* p = text; *p != '\0'; ++p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // blanked too, destroying UTF-8 text.
        if (static_cast<unsigned char>(*p) < 32)
            *p = ' ';
    }
    return text;
}

// A failed allocation leaves ENOMEM as the layer's errno.
static void* noted_allocation(void* block)
{
    if (block == nullptr)
        msgbase_errno = ENOMEM;
    return block;
}

void* mb_alloc(size_t size)
{
    if (injected_allocation_failure())
        return nullptr;
    // Asking for at least one byte makes null mean failure alone, as malloc(0) may return null.
    return noted_allocation(std::malloc(size == 0 ? 1 : size));
}

void* mb_zero_alloc(size_t count, size_t size)
{
    if (injected_allocation_failure())
        return nullptr;
    // calloc itself fails when count times size overflows, so callers need not check the product.
    return noted_allocation(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

void* mb_resize(void* block, size_t size)
{
    if (injected_allocation_failure())
        return nullptr;
    // On failure, injected or real, the old block stays valid and still belongs to the caller.
    // Size 0 is raised to 1 because realloc may otherwise free the block.
    return noted_allocation(std::realloc(block, size == 0 ? 1 : size));
}

void mb_free(void* block)
{
    std::free(block);
}

// Returns the number of digits taken, 0 when text does not start with one; text needs no
// terminating NUL.
size_t read_decimal(const char* text, size_t length, uint64_t limit, uint64_t* value,
                    bool* exceeded)
{
    uint64_t number = 0;
    size_t at = 0;
    *exceeded = false;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
        auto digit = static_cast<uint64_t>(text[at] - '0');
        // A limit of 0 turns the check off. The division test comes first so that number * 10
        // cannot wrap. With limit 255 and "256", 25 passes it, but 250 + 6 exceeds 255: *value
        // stays 25 and the result is 2.
        if (limit != 0 && (number > limit / 10 || number * 10 + digit > limit)) {
            *exceeded = true;
            break;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return at;
}

char* mb_copy_string(const char* text)
{
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(mb_alloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}
