// File services of the message base layer, shared by the stores, and the
// little-endian helpers that the on-disk records are read and written with.
//
// The services sit on POSIX descriptors: files are opened untranslated and
// without any exclusive claim, so other programs may use an area at the same
// time; record locks are fcntl byte-range locks. A failing system call leaves
// its errno in msgbase_errno.
//
// Every allocation of the layer and its stores goes through mb_alloc and its
// siblings, and every read, write and seek through these services, so that a
// test can make the Nth of them fail (fault_injection).
#pragma once

#include <cstddef>
#include <cstdint>

using FileHandle = int;
constexpr FileHandle NO_FILE = -1;

// The failure value of raw_read and raw_write.
constexpr uint32_t RAW_ERROR = 0xFFFFFFFFu;

enum FileAccess {
    ACCESS_READ,
    ACCESS_WRITE,
    ACCESS_READ_WRITE,
};

enum FileDisposition {
    OPEN_EXISTING,         // fail when the file is missing
    OPEN_CREATE_TRUNCATE,  // create when missing, empty it when present
    OPEN_CREATE_NEW,       // create; fail when it exists
};

// Opens path; NO_FILE on failure. New files are readable and writable.
FileHandle file_open(const char* path, FileAccess access, FileDisposition disposition);

// Opens the directory at path, for file_open_in; NO_FILE on failure.
FileHandle directory_open(const char* path);

// file_open of the file called name in the open directory: the directory's
// path is not looked up again.
FileHandle file_open_in(FileHandle directory, const char* name, FileAccess access,
                        FileDisposition disposition);

// 0, or -1 when the system reports an error.
int file_close(FileHandle file);

// Positions the file at offset from its start: 0, or -1.
int file_seek(FileHandle file, uint64_t offset);

// The file's size, leaving its position alone; -1 on failure.
int64_t file_size(FileHandle file);

// Reads up to count bytes at the current position, retrying short reads, and
// returns the bytes read (fewer only at the end of the file), or RAW_ERROR.
uint32_t raw_read(FileHandle file, void* buffer, uint32_t count);

// Writes count bytes at the current position: the bytes written, or RAW_ERROR.
uint32_t raw_write(FileHandle file, const void* buffer, uint32_t count);

// raw_read and raw_write at an absolute offset, in one call: the position of
// the file is not used. They count as a seek and a read (or write) each.
uint32_t read_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count);
uint32_t write_at(FileHandle file, uint64_t offset, const void* buffer, uint32_t count);

// read_at with a single system read: for a regular file a read that gives
// fewer bytes than asked has met the file's end, so a reader that wants to
// learn where the file ends need not ask again to be told 0.
uint32_t read_once_at(FileHandle file, uint64_t offset, void* buffer, uint32_t count);

// Nonzero when the system offers record locking: always, here.
int sharing_installed();

// Makes the system write the file's data to the disk (fsync).
void commit_file(FileHandle file);

// Takes a write lock on [offset, offset + length) without waiting: 0, or -1
// when another holder has a conflicting lock or the system refuses.
// The locks are open-file-description locks: they belong to the descriptor
// that took them, so two handles on one file exclude each other even in one
// process, closing another descriptor of the file does not drop them, and
// they conflict with the classic record locks of other programs.
int record_lock(FileHandle file, uint64_t offset, uint64_t length);
int record_unlock(FileHandle file, uint64_t offset, uint64_t length);

// Waits for the given number of milliseconds (for lock retries).
void pause_milliseconds(uint32_t milliseconds);

// Room that file_create_beside needs for its name, beyond path's length.
constexpr size_t BESIDE_NAME_ROOM = 40;

// Creates a new, empty file of its own beside path, to be written whole and
// then renamed over path (file_rename), so that a failure midway leaves the
// file at path as it was. Its name, written to temp_path (which must hold
// strlen(path) + BESIDE_NAME_ROOM bytes), is path with ".new", the process
// id and a count appended. When a file is at path, the new one takes its
// permission bits and, where the system allows it, its owner. The handle
// (for reading and writing), or NO_FILE.
FileHandle file_create_beside(const char* path, char* temp_path);

// Renames from to to, replacing any file at to in one step: 0, or -1.
int file_rename(const char* from, const char* to);

// 0, or -1 (errno in msgbase_errno).
int file_delete(const char* path);
int make_directory(const char* path);

// 1 when path names a directory, else 0 (msgbase_errno ENOTDIR when it names
// something else).
int path_is_directory(const char* path);

// 1 when path names an ordinary file, else 0.
int path_is_file(const char* path);

// A heap copy of path + extension, the extension's ASCII letters in upper
// case when upper. Null when memory runs out.
char* name_with_extension(const char* path, const char* extension, bool upper);

// A heap copy of the name of the file path + extension, with the extension in
// the letter case the directory holds it in (bases copied from DOS systems
// have upper-case extensions); path + extension as given when that file
// exists or no file of the name exists in any case (so a new file gets the
// extension as given). When several cases exist and the given one does not,
// the bytewise smallest name is taken. Null when memory runs out.
char* file_name_any_case(const char* path, const char* extension);
// Finds the files of a base that are named path followed by one of count
// extensions (given in lower case, with their dot), the extension in any
// letter case: as given first, then in upper case, then as a listing of the
// directory has it (the part before the extension must match exactly).
// found[i] becomes a heap copy of the path of the file for extensions[i], or
// null when there is none. 0; or -1 (memory, or the listing failed, with
// msgbase_errno) with every found[i] null.
int find_files_any_case(const char* path, const char* const* extensions, size_t count,
                        char** found);

// Every byte below 32 becomes a space; returns text.
char* blank_control_chars(char* text);

// --------------------------------------------------------------- memory

// malloc, calloc, realloc and free for the layer: null on failure, with
// msgbase_errno = ENOMEM.
void* mb_alloc(size_t size);
void* mb_zero_alloc(size_t count, size_t size);
void* mb_resize(void* block, size_t size);
void mb_free(void* block);

// A heap copy of text, or null.
char* mb_copy_string(const char* text);

// ------------------------------------------------------- fault injection

// A test-only switch: when fail_allocation_at is N > 0, the Nth allocation
// counted from the switch being set fails; likewise fail_io_at for the Nth
// read, write or seek. 0 turns a switch off. The counters count every call
// of the thread (each thread has its own switches).
struct FaultInjection {
    uint64_t fail_allocation_at;
    uint64_t fail_io_at;
    uint64_t allocations;
    uint64_t io_calls;
};

extern thread_local FaultInjection fault_injection;

// Sets both switches and restarts both counters.
void set_fault_injection(uint64_t fail_allocation_at, uint64_t fail_io_at);

// Counts one read, write or seek that a store makes with the system directly
// (a directory listing); true when the switch makes it fail, with
// msgbase_errno = EIO.
bool io_fault_injected();

// --------------------------------------------------------- decimal text

// The decimal number that the digits at the front of [text, text + length)
// write (a NUL, like any byte that is not a digit, ends them). Returns the
// count of digits read. With a limit, reading stops before the digit that
// would take the value past it, and *exceeded says so; with limit 0 every
// digit is read and the value wraps modulo 2^64 (a caller that keeps fewer
// bits gets the number modulo its width).
size_t read_decimal(const char* text, size_t length, uint64_t limit, uint64_t* value,
                    bool* exceeded);

// ------------------------------------------------------ little-endian

inline uint16_t get_u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get_u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void put_u16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put_u32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
