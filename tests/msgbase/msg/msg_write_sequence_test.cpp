// Random sequences of new messages, replacements, kills, files made by
// another program and reopenings, against a simple model of the area: after
// each of them the reader's walk finds every message left, in order, and
// nothing that was killed.
#include "msgbase/msg/msg_store.h"
#include "support/area_walk.h"
#include "support/msg_fixture.h"
#include "support/msg_layer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace {

// A number stands in at most one of the two maps, and std::map keeps its keys sorted, so the last
// key is the highest number. The methods below rely on both.
struct Model {
    std::map<uint32_t, std::string> listed;  // what the area knows: number to body
    std::map<uint32_t, std::string> hidden;  // files another program made since the last listing
    bool reserve_first = false;

    uint32_t highest() const { return listed.empty() ? 0 : listed.rbegin()->first; }

    // A new message looks for the next number's file; finding one lists the
    // directory again.
    uint32_t next_number()
    {
        // With 1 and 2 listed and 3 and 5 hidden, 3 is found hidden, the relisting makes 5 the
        // highest, and the answer is 6. After a relisting nothing is hidden, so one check is
        // enough.
        if (hidden.count(following()) != 0)
            relist();
        return following();
    }
    // The reservation counts only while nothing is listed: the first number is then 2 instead of
    // 1. With any message listed it is the highest plus one either way.
    uint32_t following() const { return reserve_first && highest() == 0 ? 2 : highest() + 1; }
    void relist()
    {
        // merge moves over the entries whose number is not yet listed; as the maps share no
        // number, the clear that follows drops nothing.
        listed.merge(hidden);
        hidden.clear();
    }
    std::string walk() const
    {
        std::string summary;
        // Goes down from the highest to 1 and stops before 0. With 1 and 3 listed the result has
        // three lines, the middle one being "2 error 5"; an empty area gives an empty string.
        for (uint32_t n = highest(); n != 0; --n) {
            if (!summary.empty())
                summary += "\n";
            auto found = listed.find(n);
            summary += std::to_string(n) + (found != listed.end() ? " " + found->second : " error 5");
        }
        return summary;
    }
};

// The seed fixes the whole run, so a failure can be repeated from the seed in its message. Adding,
// removing or moving a draw changes all the steps after it.
struct RandomSteps {
    std::mt19937 random;
    explicit RandomSteps(unsigned seed) : random(seed) {}

    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(random() % bound); }

    // Bodies start with a letter so that they are never taken for control
    // lines; now and then one runs over several of the reader's pieces.
    std::string body()
    {
        // One body in ten has 8000 to 19999 characters, the others 0 to 199, so empty bodies occur
        // too.
        size_t length = below(10) == 0 ? 8000 + below(12000) : below(200);
        std::string text;
        if (length == 0)
            return text;
        text += static_cast<char>('a' + below(26));
        while (text.size() < length) {
            uint32_t kind = below(20);
            text += kind == 0 ? '\r' : kind == 1 ? ' ' : static_cast<char>('a' + below(26));
        }
        return text;
    }
    MessageHeader header()
    {
        if (below(4) == 0)
            return make_header("A", "B", "S");
        // About a third of the parts are 0, the rest lie between 1 and 65535.
        auto part = [this] { return static_cast<uint16_t>(below(3) == 0 ? 0 : 1 + below(65535)); };
        return make_header("From", "To", "Subject", {part(), part(), part(), part()},
                           {part(), part(), part(), part()});
    }
    std::string control()
    {
        switch (below(3)) {
        case 0: return "";
        case 1: return "\x01MSGID: 1:2/3 " + std::to_string(below(100000));
        // The literal is split after \x01 because the A of AREA is a hex digit and would otherwise
        // become part of the escape.
        default: return "\x01" "AREA:ECHO\x01PID: x";
        }
    }
};

}  // namespace

TEST(MsgWriteSequence, AWalkFindsEveryMessageLeftAndNothingKilled)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        RandomSteps run(seed);
        Model model;
        model.reserve_first = seed % 3 == 0;
        const uint16_t kind = AREA_KIND_MSG | (model.reserve_first ? AREA_RESERVE_FIRST : 0);
        TempDir dir;
        AreaHandle* area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, kind);
        ASSERT_NE(area, nullptr);
        for (int step = 0; step < 120; ++step) {
            std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            uint32_t choice = run.below(100);
            if (choice < 35) {
                // Asked before the store creates the message, so that the model relists where the
                // store is expected to, and hidden files count in the checks below.
                uint32_t expected = model.next_number();
                std::string text = run.body();
                MessageHeader header = run.header();
                ASSERT_EQ(create_message(area, 0, &header, run.control(), text), expected) << context;
                model.listed[expected] = text;
            } else if (choice < 50) {
                // From 1 to five above the highest: it can replace a message, fill a gap, or leave
                // a new gap below itself.
                uint32_t number = 1 + run.below(model.highest() + 5);
                std::string text = run.body();
                MessageHeader header = run.header();
                ASSERT_EQ(create_message(area, number, &header, run.control(), text), number) << context;
                model.listed[number] = text;
                // The hidden file has just been overwritten. Left here, its old body would come
                // back at a relisting after this number was killed.
                model.hidden.erase(number);
            } else if (choice < 72 && !model.listed.empty()) {
                auto victim = model.listed.begin();
                std::advance(victim, run.below(static_cast<uint32_t>(model.listed.size())));
                ASSERT_EQ(msg_kill_message(area, victim->first), 0) << context;
                model.listed.erase(victim);
            } else if (choice < 77) {
                // Also reached by choices 50 to 71 when nothing is listed. The number is one to
                // three above the highest, and hidden ones are passed over because a file does
                // exist for them.
                uint32_t number = model.highest() + 1 + run.below(3);
                if (model.listed.count(number) == 0 && model.hidden.count(number) == 0) {
                    EXPECT_EQ(msg_kill_message(area, number), -1) << context;
                }
            } else if (choice < 85) {
                // Numbering above both maps means that the new file never replaces one already
                // there, whatever the case of its extension.
                uint32_t hidden_highest = model.hidden.empty() ? 0 : model.hidden.rbegin()->first;
                uint32_t number = std::max(model.highest(), hidden_highest) + 1;
                std::string name = std::to_string(number) + (run.below(2) == 0 ? ".msg" : ".MSG");
                MsgDescription description = {.body = "made elsewhere " + std::to_string(number) + "\r"};
                write_msg_file(dir.file(name), description);
                model.hidden[number] = message_text_bytes(description);
            } else if (choice < 92) {
                ASSERT_EQ(msg_close_area(area), 0);
                area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, kind);
                ASSERT_NE(area, nullptr);
                model.relist();
            }
            // Hidden files are in neither figure: the store must not know of them before it lists
            // the directory again. Choices from 92 up change nothing and only repeat these checks.
            ASSERT_EQ(area->highest_message, model.highest()) << context;
            ASSERT_EQ(area->message_count, model.listed.size()) << context;
            if (step % 10 == 9) {
                ASSERT_EQ(walk_summary(walk_area(area)), model.walk()) << context;
            }
        }
        // The last reopening lists the files still hidden, so the final walk covers them as well.
        ASSERT_EQ(msg_close_area(area), 0);
        area = open_area(dir.path().c_str(), AREA_OPEN_EXISTING, kind);
        model.relist();
        EXPECT_EQ(walk_summary(walk_area(area)), model.walk()) << "seed " << seed;
        EXPECT_EQ(msg_close_area(area), 0);
    }
}
