#include "movepacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Time = core::MovePacer::Time;

// One step of a pacer's life, at a time in milliseconds from the start.
struct Step
{
    enum Kind
    {
        Send,
        Answer,
        Ask,
        AskNewRound
    } kind;
    int atMs;
    std::size_t want = 0; // for Ask: the allowance
};

struct PacerCase
{
    std::string name;
    std::vector<Step> steps;
};

class MovePacer : public testing::TestWithParam<PacerCase>
{
};

TEST_P(MovePacer, SizesTheBatchByHowFastMarksAreAnswered)
{
    core::MovePacer pacer;
    const Time t0{};
    std::uint64_t tag = 0;
    int i = 0;
    for (const Step &s : GetParam().steps) {
        const Time now = t0 + std::chrono::milliseconds(s.atMs);
        switch (s.kind) {
        case Step::Send:
            pacer.markSent(++tag, now);
            break;
        case Step::Answer:
            ASSERT_TRUE(pacer.waiting()) << "step " << i;
            pacer.oldestAnswered(now);
            break;
        case Step::Ask:
        case Step::AskNewRound:
            EXPECT_EQ(pacer.allowance(now, s.kind == Step::AskNewRound), s.want) << "step " << i;
            break;
        }
        ++i;
    }
}

constexpr std::size_t full = core::MovePacer::maxBatch;

INSTANTIATE_TEST_SUITE_P(
    Policy, MovePacer,
    testing::Values(
        PacerCase{"fresh_pacer_allows_a_full_batch", {{Step::Ask, 0, full}}},
        PacerCase{"one_batch_of_a_round_may_be_on_its_way",
                  {{Step::Send, 0}, {Step::Ask, 10, full}}},
        // A window server that stalls with a round's moves unanswered would otherwise carry out
        // the next round's too as it resumes: two steps of each chip at once.
        PacerCase{"a_new_round_waits_for_every_answer",
                  {{Step::Send, 0},
                   {Step::AskNewRound, 16, 0},
                   {Step::AskNewRound, 500, 0},
                   {Step::Answer, 510},
                   {Step::AskNewRound, 516, full / 4}}},
        PacerCase{"nothing_while_two_marks_are_unanswered",
                  {{Step::Send, 0},
                   {Step::Send, 16},
                   {Step::Ask, 20, 0},
                   {Step::Answer, 30},
                   {Step::Ask, 30, full}}},
        PacerCase{"slow_answer_halves_the_batch",
                  {{Step::Send, 0}, {Step::Answer, 150}, {Step::Ask, 150, full / 2}}},
        PacerCase{"late_mark_halves_the_batch_while_it_waits",
                  {{Step::Send, 0}, {Step::Ask, 101, full / 2}, {Step::Ask, 117, full / 4}}},
        PacerCase{"quick_answers_double_it_back_up_to_the_limit",
                  {{Step::Send, 0},
                   {Step::Answer, 300},
                   {Step::Ask, 300, full / 2},
                   {Step::Send, 300},
                   {Step::Answer, 310},
                   {Step::Ask, 310, full},
                   {Step::Send, 310},
                   {Step::Answer, 320},
                   {Step::Ask, 320, full}}},
        PacerCase{"middling_answer_keeps_the_batch",
                  {{Step::Send, 0},
                   {Step::Answer, 200},
                   {Step::Send, 200},
                   {Step::Answer, 275},
                   {Step::Ask, 275, full / 2}}},
        PacerCase{"batch_never_drops_below_one",
                  {{Step::Send, 0},      {Step::Answer, 1000},  {Step::Send, 1000},
                   {Step::Answer, 2000}, {Step::Send, 2000},    {Step::Answer, 3000},
                   {Step::Send, 3000},   {Step::Answer, 4000},  {Step::Send, 4000},
                   {Step::Answer, 5000}, {Step::Send, 5000},    {Step::Answer, 6000},
                   {Step::Send, 6000},   {Step::Answer, 7000},  {Step::Send, 7000},
                   {Step::Answer, 8000}, {Step::Send, 8000},    {Step::Answer, 9000},
                   {Step::Send, 9000},   {Step::Answer, 10000}, {Step::Ask, 10000, 1}}}),
    [](const testing::TestParamInfo<PacerCase> &info) { return info.param.name; });

} // namespace
