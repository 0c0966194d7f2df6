// Long runs of writes, replacements, kills, locks and reopenings against a
// simple model of the area, and the same changes with one file call or one
// allocation failing in turn: a walk over the base finds what the model
// holds, and a failed change leaves a base that opens, reads and takes the
// next message.
#include "msgbase/file_services.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish_store.h"
#include "support/area_walk.h"
#include "support/area_write.h"
#include "support/squish_check.h"
#include "support/squish_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <set>

namespace {

// The walk summary of an area holding these texts, message 1 first.
std::string summary_of(const std::vector<std::string>& texts)
{
    std::string summary;
    // Counts down because a walk starts at the highest message: {"a", "b"} gives "2 b", a newline,
    // then "1 a". No texts give an empty string.
    for (size_t i = texts.size(); i > 0; --i) {
        if (!summary.empty())
            summary += "\n";
        summary += std::to_string(i) + " " + texts[i - 1];
    }
    return summary;
}

// Writes text in pieces of at most piece bytes: the first call declares the
// whole length, the others append.
int write_in_pieces(AreaHandle* area, uint32_t number, const std::string& text, size_t piece)
{
    // Number 0 asks for a new message, any other replaces that one. The result is -2 when the open
    // fails, -3 when only the close fails, and otherwise what write_message returned.
    MessageHandle* message = area->ops->open_message(area, MODE_CREATE, number);
    if (message == nullptr)
        return -2;
    auto total = static_cast<uint32_t>(text.size());
    int result = 0;
    // The at == 0 test lets an empty text through for one call. 2000 bytes in pieces of 700 go out
    // as 700, 700 and 600, each call passing the total of 2000.
    for (size_t at = 0; result == 0 && (at < text.size() || at == 0); at += piece) {
        size_t length = std::min(piece, text.size() - at);
        result = area->ops->write_message(message, at == 0 ? 0 : 1, nullptr, text.data() + at,
                                          static_cast<uint32_t>(length), total, 0, nullptr);
        if (text.empty())
            break;
    }
    // The handle is closed after a failed write too, and the write's error is kept in preference
    // to the close's.
    if (area->ops->close_message(message) != 0 && result == 0)
        result = -3;
    return result;
}

// Keeps an open area and a vector of texts in step: each helper changes the base first and then
// the vector by the same rule, and check() compares the two. The seed fixes the whole run, so a
// failing step can be repeated.
class ModelRun {
public:
    ModelRun(const std::string& base, uint32_t seed) : base_(base), random_(seed)
    {
        area_ = open_area(base.c_str(), AREA_CREATE, AREA_KIND_SQUISH);
        // A constructor cannot use ASSERT_NE, which returns from the function on failure.
        EXPECT_NE(area_, nullptr);
    }

    ~ModelRun()
    {
        if (area_ != nullptr) {
            EXPECT_EQ(area_->ops->close_area(area_), 0);
        }
    }

    // One random change, made to the base and the model alike.
    void step()
    {
        uint32_t count = static_cast<uint32_t>(texts_.size());
        int choice = pick(0, 99);
        // An empty area can only be added to, which also keeps pick(1, count) below from getting
        // an empty range. Adds at 40 in 100 outweigh kills at 25, so without a limit the area
        // tends to grow.
        if (choice < 40 || count == 0)
            add();
        else if (choice < 55)
            replace(pick(1, count));
        else if (choice < 80)
            kill(pick(1, count));
        else if (choice < 88)
            toggle_lock();
        else if (choice < 93)
            reopen();
        else if (choice < 96)
            set_limit();
        else
            update_in_place(pick(1, count));
    }

    // The walk agrees with the model; an unlocked base is sound on disk.
    void check(int step_number)
    {
        SCOPED_TRACE("step " + std::to_string(step_number));
        // With pieces of 97 bytes, a text of 6000 takes 62 reads; with 8192, the longest random
        // text fits in one.
        uint32_t piece = pick(0, 1) == 0 ? 97 : 8192;
        ASSERT_EQ(walk_summary(walk_area(area_, piece)), summary_of(texts_));
        if (!area_->locked) {
            ASSERT_EQ(squish_problems(base_), "");
        }
    }

    // Reopening makes the last comparison rest on what the files hold rather than on the old
    // handle. The run may arrive here with the area still locked. The new handle stays open for
    // the destructor to close.
    void finish()
    {
        ASSERT_EQ(area_->ops->close_area(area_), 0);
        area_ = open_area(base_.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area_, nullptr);
        EXPECT_EQ(walk_summary(walk_area(area_)), summary_of(texts_));
        EXPECT_EQ(squish_problems(base_), "");
    }

private:
    // Both ends are included, and low must not exceed high. All draws share one generator, those
    // in check() too, so adding or removing a draw changes every later step of a seed.
    uint32_t pick(uint32_t low, uint32_t high)
    {
        return std::uniform_int_distribution<uint32_t>(low, high)(random_);
    }

    std::string random_text()
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz ,.";
        uint32_t length = pick(0, 9) == 0 ? pick(2000, 6000) : pick(0, 600);
        std::string text(length, ' ');
        // The array holds 29 characters and a terminator, so sizeof is 30 and the last index drawn
        // is 28; the terminator never gets into a text.
        for (char& c : text)
            c = letters[pick(0, sizeof letters - 2)];
        return text;
    }

    void add()
    {
        std::string text = random_text();
        // One time in three the text goes in pieces of 100 bytes. Otherwise the piece is one
        // longer than the text, which means a single call and a step above zero even for an empty
        // text.
        size_t piece = pick(0, 2) == 0 ? 100 : text.size() + 1;
        ASSERT_EQ(write_in_pieces(area_, 0, text, piece), 0);
        // Mirrors the limit: the oldest message after the protected ones makes room. With limit 5,
        // one protected and 5 texts held, message 2 goes and the new text becomes message 5.
        while (limit_ != 0 && texts_.size() + 1 > limit_)
            texts_.erase(texts_.begin() + protected_);
        texts_.push_back(text);
    }

    void replace(uint32_t number)
    {
        std::string text = random_text();
        // The length is given because a plain C string would end at the first zero: 11 counts nine
        // characters, the written zero and the literal's own terminator.
        std::string control = pick(0, 1) == 0 ? "" : std::string("\x01MSGID: 1\0", 11);
        MessageHeader header = test_header("From", "To", text.substr(0, 10));
        ASSERT_EQ(write_whole(area_, number, text, control, &header), 0);
        texts_[number - 1] = text;
    }

    void kill(uint32_t number)
    {
        ASSERT_EQ(area_->ops->kill_message(area_, number), 0);
        // Later messages move down by one number, as the vector's elements do: after a kill of 2,
        // the old message 3 is message 2.
        texts_.erase(texts_.begin() + (number - 1));
    }

    void toggle_lock()
    {
        if (area_->locked) {
            ASSERT_EQ(area_->ops->unlock_area(area_), 0);
        } else {
            ASSERT_EQ(area_->ops->lock_area(area_), 0);
        }
    }

    // limit_ and protected_ are left as they are, so the model expects the limits to survive the
    // close and the open.
    void reopen()
    {
        ASSERT_EQ(area_->ops->close_area(area_), 0);
        area_ = open_area(base_.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        ASSERT_NE(area_, nullptr);
    }

    // A limit a little above the count, or none; one that the load rule
    // keeps (protected_count below limit - 1).
    void set_limit()
    {
        if (pick(0, 2) == 0) {
            limit_ = 0;
            protected_ = 0;
        } else {
            // With 10 messages the limit becomes 12 to 14, so nothing has to go at once and a few
            // adds reach it. A step gets here with at least one message, so the limit is 3 or more
            // and a protected count of 1 stays below limit - 1.
            limit_ = static_cast<uint32_t>(texts_.size()) + pick(2, 4);
            protected_ = pick(0, 1);
        }
        squish_set_limits(area_, limit_, protected_, MB_ALL_ONES);
    }

    void update_in_place(uint32_t number)
    {
        MessageHandle* message = area_->ops->open_message(area_, MODE_UPDATE, number);
        ASSERT_NE(message, nullptr);
        MessageHeader header = test_header("Updated", "Someone", "In place");
        // A header alone is passed, with no text and zero lengths. texts_ is not touched, so the
        // next check() also shows that the text survived. The header is read back here because the
        // walk summary does not include it.
        ASSERT_EQ(area_->ops->write_message(message, 0, &header, nullptr, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(area_->ops->close_message(message), 0);
        ASSERT_TRUE(same_header(read_whole(area_, number).header, header));
    }

    std::string base_;
    std::mt19937 random_;
    AreaHandle* area_ = nullptr;
    // Message n is texts_[n - 1].
    std::vector<std::string> texts_;
    // Zero means no limit, as in the call to squish_set_limits.
    uint32_t limit_ = 0;
    uint32_t protected_ = 0;
};

}  // namespace

TEST(SquishSequence, AWalkFindsEveryMessageLeftInOrderAndNothingKilled)
{
    LayerSettings settings = {};
    open_layer(&settings);
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        // Declared after dir, so run is destroyed first and closes its area while the directory
        // object still exists.
        ModelRun run(dir.file("echo"), seed);
        for (int step = 0; step < 300; ++step) {
            run.step();
            // A failed ASSERT inside step() or check() returns from that helper alone; the loop
            // has to ask before going on with a model that may no longer match.
            if (::testing::Test::HasFatalFailure())
                return;
            run.check(step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        run.finish();
    }
}

namespace {

// The fixture's base as a walk should find it, message 1 first. These constants must stay above
// changes, whose initialisers copy them: within a file, such objects are initialised in order of
// definition.
const std::vector<std::string> BEFORE = {"one", "three", "four", "five"};
// 300 bytes fit in the free frame the fixture leaves, while the 2000 of LONG do not.
const std::string MIDDLE(300, 'm');
const std::string LONG(2000, 'l');

// What a failed change may leave.
enum class Leaves {
    BEFORE_OR_AFTER,
    PADDED,  // or, once the first piece is in, the new message padded to its length
    // Also used for an add over the limit and for the locked changes, since both take a message
    // out.
    SHUFFLED,  // a kill: see the check
};

// One kind of change, run with a failure injected; after is the walk when
// it succeeds.
struct Change {
    const char* name;
    // Returns 0 on success; any other value makes run_failing expect an error code in
    // msgbase_error.
    std::function<int(AreaHandle*)> run;
    std::vector<std::string> after;
    Leaves leaves;
};

// True when the walk shows BEFORE and a last message that holds the start of
// expected and zeros after it.
bool padded_start_of(const std::vector<WalkedMessage>& walk, const std::string& expected)
{
    // The walk lists the newest message first, so the front is the new one and the rest must equal
    // BEFORE.
    if (walk.size() != BEFORE.size() + 1 || walk_summary({walk.begin() + 1, walk.end()}) !=
                                                 summary_of(BEFORE))
        return false;
    const std::string& text = walk.front().text;
    // The first zero marks the end of what was written, which works because expected holds no
    // zeros. After one piece of 700 from LONG, written is 700 and the other 1300 bytes must be
    // zero. A text without a zero is rejected here; the caller compares complete results
    // separately.
    size_t written = text.find('\0');
    return text.size() == expected.size() && written != std::string::npos &&
           text.compare(0, written, expected, 0, written) == 0 &&
           text.find_first_not_of('\0', written) == std::string::npos;
}


// GoogleTest finds this through the namespace of Change and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.name;
}

// Combines results: the first failure counts.
int both(int first, int second)
{
    // The arguments are evaluated before the call, so the second operation runs even when the
    // first has failed.
    return first != 0 ? first : second;
}

const Change changes[] = {
    {"a new message in a free frame", [](AreaHandle* a) { return write_whole(a, 0, MIDDLE); },
     {"one", "three", "four", "five", MIDDLE}, Leaves::BEFORE_OR_AFTER},
    {"a new message at the end", [](AreaHandle* a) { return write_whole(a, 0, LONG); },
     {"one", "three", "four", "five", LONG}, Leaves::BEFORE_OR_AFTER},
    {"a new message in pieces", [](AreaHandle* a) { return write_in_pieces(a, 0, LONG, 700); },
     {"one", "three", "four", "five", LONG}, Leaves::PADDED},
    {"a replacement of 2", [](AreaHandle* a) { return write_whole(a, 2, "THREE"); },
     {"one", "THREE", "four", "five"}, Leaves::BEFORE_OR_AFTER},
    {"a replacement of the last", [](AreaHandle* a) { return write_whole(a, 4, LONG); },
     {"one", "three", "four", LONG}, Leaves::BEFORE_OR_AFTER},
    {"a new message over the limit",
     [](AreaHandle* a) {
         // The area already holds four messages, so adding "six" pushes out "one".
         squish_set_limits(a, 4, 0, MB_ALL_ONES);
         return write_whole(a, 0, "six");
     },
     {"three", "four", "five", "six"}, Leaves::SHUFFLED},
    {"a kill of 2", [](AreaHandle* a) { return a->ops->kill_message(a, 2); },
     {"one", "four", "five"}, Leaves::SHUFFLED},
    {"a kill of 1", [](AreaHandle* a) { return a->ops->kill_message(a, 1); },
     {"three", "four", "five"}, Leaves::SHUFFLED},
    {"locked changes",
     [](AreaHandle* a) {
         int result = a->ops->lock_area(a);
         if (result != 0)
             return result;
         result = both(write_whole(a, 0, "six"), a->ops->kill_message(a, 1));
         // The unlock is attempted even after a failed change; a failed lock has returned above,
         // with nothing to undo.
         return both(result, a->ops->unlock_area(a));
     },
     {"three", "four", "five", "six"}, Leaves::SHUFFLED},
};

class SquishFailure : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override
    {
        LayerSettings settings = {};
        open_layer(&settings);
        // Five messages, the second killed: a free frame of 600 text bytes.
        AreaHandle* area = open_area(model().c_str(), AREA_CREATE, AREA_KIND_SQUISH);
        ASSERT_NE(area, nullptr);
        for (const std::string& text : {std::string("one"), std::string(600, '2'),
                                        std::string("three"), std::string("four"),
                                        std::string("five")})
            ASSERT_EQ(write_whole(area, 0, text), 0);
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        // Closed here because run_failing copies the files, not the open handle.
        ASSERT_EQ(area->ops->close_area(area), 0);
    }

    std::string model() const { return dir.file("model"); }

    // Runs the change on a fresh copy with the nth allocation or file call
    // failing; false once the change no longer reaches n.
    bool run_failing(bool allocation, uint64_t n)
    {
        const Change& change = GetParam();
        // The number and the letter give each run its own files, such as echo3a for the third
        // allocation, so no run starts from what an earlier failure left.
        std::string base = dir.file("echo" + std::to_string(n) + (allocation ? "a" : "f"));
        copy_squish_base(model(), base);
        AreaHandle* area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        EXPECT_NE(area, nullptr);
        if (area == nullptr)
            return false;
        // Armed after the open, so that n counts calls made by the change itself, and disarmed
        // before the close, which must then succeed.
        set_fault_injection(allocation ? n : 0, allocation ? 0 : n);
        msgbase_error = MB_ERR_NONE;
        int result = change.run(area);
        // Saved at once, before other library calls can replace it.
        int error = msgbase_error;
        uint64_t calls = allocation ? fault_injection.allocations : fault_injection.io_calls;
        set_fault_injection(0, 0);
        if (result != 0) {
            EXPECT_NE(error, MB_ERR_NONE) << "a failure must say why";
        }
        EXPECT_EQ(area->ops->close_area(area), 0);

        area = open_area(base.c_str(), AREA_OPEN_EXISTING, AREA_KIND_SQUISH);
        EXPECT_NE(area, nullptr) << "the base no longer opens";
        if (area == nullptr)
            return false;
        std::vector<WalkedMessage> walk = walk_area(area);
        std::string summary = walk_summary(walk);
        // A change may return 0 even though a call failed. It is then held to the full result and
        // to a base without problems.
        if (result == 0) {
            EXPECT_EQ(summary, summary_of(change.after));
            EXPECT_EQ(squish_problems(base), "");
        } else if (change.leaves != Leaves::SHUFFLED) {
            EXPECT_TRUE(summary == summary_of(BEFORE) || summary == summary_of(change.after) ||
                        (change.leaves == Leaves::PADDED && padded_start_of(walk, LONG)))
                << summary;
            EXPECT_EQ(squish_message_chain_problems(base), "");
        } else {
            expect_shuffled(walk, change.after);
        }
        // And the base takes the next message.
        squish_set_limits(area, 0, 0, MB_ALL_ONES);
        // The limits were lifted first, so the probe has no reason to push out a message the
        // comparison below expects.
        EXPECT_EQ(write_whole(area, 0, "probe"), 0);
        std::vector<WalkedMessage> next_walk = walk_area(area);
        std::string top = std::to_string(area->highest_message) + " probe";
        if (result == 0 || change.leaves != Leaves::SHUFFLED) {
            // If BEFORE survived, the walk must now read 5 probe, 4 five, 3 four, 2 three, 1 one:
            // the write adds on top and leaves the rest alone.
            EXPECT_EQ(walk_summary(next_walk), top + (summary.empty() ? "" : "\n" + summary));
        } else if (!next_walk.empty()) {
            EXPECT_EQ(walk_summary({next_walk.front()}), top);
            expect_shuffled({next_walk.begin() + 1, next_walk.end()}, change.after);
        }
        EXPECT_EQ(area->ops->close_area(area), 0);
        // If a change makes 12 calls, run 12 fails the last one and run 13 fails none. Run 13
        // returns false and so doubles as the check of undisturbed success.
        return calls >= n;
    }

    // A kill that failed once the chain had changed may show a message under
    // its neighbour's number, but shows no text that was neither before nor
    // after, and loses none that was to stay.
    static void expect_shuffled(const std::vector<WalkedMessage>& walk,
                                const std::vector<std::string>& after)
    {
        std::set<std::string> seen, allowed(BEFORE.begin(), BEFORE.end());
        allowed.insert(after.begin(), after.end());
        for (const WalkedMessage& walked : walk) {
            // A message that cannot be read is not a failure in itself, but its text does not
            // count as seen, so a text that was to stay must turn up elsewhere in the walk.
            if (walked.read) {
                seen.insert(walked.text);
                EXPECT_TRUE(allowed.count(walked.text) != 0) << walked.text;
            }
        }
        for (const std::string& text : BEFORE) {
            // For a kill of 2, "one", "four" and "five" must be found, while "three" may be there
            // or not. New texts are allowed but not required, since the loop goes through BEFORE.
            bool stays = std::find(after.begin(), after.end(), text) != after.end();
            EXPECT_TRUE(!stays || seen.count(text) != 0) << "lost " << text;
        }
    }

    TempDir dir;
};

}  // namespace

TEST_P(SquishFailure, EveryFailureIsReportedAndLeavesABaseThatReadsAndWrites)
{
    for (bool allocation : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE((allocation ? "allocation " : "file call ") + std::to_string(n));
            // HasFailure() is needed because run_failing reports with EXPECT and can still return
            // true. The break leaves the inner loop alone, so after a failure among the file calls
            // the allocation pass still makes its first run.
            if (!run_failing(allocation, n) || HasFailure())
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, SquishFailure, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<Change>& param_info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so two changes must not differ in punctuation alone: "a
                             // kill of 2" becomes a_kill_of_2.
                             std::string name;
                             for (const char* p = param_info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
