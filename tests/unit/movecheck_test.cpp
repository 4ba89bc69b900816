#include "movecheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = core::MoveCheck::Verdict;

// One thing the window system does or the program asks, at a time in milliseconds.
struct Step
{
    enum Kind
    {
        AskShow,
        Shown,
        Move,
        Carried,
        Refused,
        Placed,
        Expect
    } kind;
    int atMs = 0;
    Verdict want = Verdict::Pending; // for Expect
};

// `count` moves, one a tick from `fromMs`.
std::vector<Step> travel(int fromMs, int count)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({Step::Move, fromMs + 16 * i});
    return steps;
}

struct CheckCase
{
    std::string name;
    std::vector<Step> steps;
};

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MoveCheck : public testing::TestWithParam<CheckCase>
{
};

TEST_P(MoveCheck, JudgesWhetherTheWindowManagerCarriesOutMoves)
{
    core::MoveCheck check;
    const core::MoveCheck::Time t0{};
    int i = 0;
    for (const Step &s : GetParam().steps) {
        const auto now = t0 + std::chrono::milliseconds(s.atMs);
        switch (s.kind) {
        case Step::AskShow:
            check.showRequested(now);
            break;
        case Step::Shown:
            check.shown(now);
            break;
        case Step::Move:
            check.moveSent(now);
            break;
        case Step::Carried:
            check.carried();
            break;
        case Step::Refused:
            check.refused();
            break;
        case Step::Placed:
            check.reopen(now);
            break;
        case Step::Expect:
            EXPECT_EQ(check.verdict(now), s.want) << "step " << i;
            break;
        }
        ++i;
    }
}

constexpr int patience = int(core::MoveCheck::patience.count());
constexpr int showPatience = int(core::MoveCheck::showPatience.count());
constexpr int enoughMoves = core::MoveCheck::minMoves;
// A second and a half of travel at 62.5 moves a second: more than enough moves.
const std::vector<Step> shownAndTravelling =
    std::vector<Step>{{Step::AskShow, 0}, {Step::Shown, 30}} + travel(40, 100);

INSTANTIATE_TEST_SUITE_P(
    Verdicts, MoveCheck,
    testing::Values(
        CheckCase{"nothing_shown_yet_is_pending", {{Step::Expect, 10000, Verdict::Pending}}},
        CheckCase{"one_echo_of_a_shown_chip_settles_it",
                  std::vector<Step>{{Step::AskShow, 0}, {Step::Shown, 30}} + travel(40, 3) +
                      std::vector<Step>{{Step::Carried},
                                        {Step::Expect, 80, Verdict::Carried},
                                        {Step::Expect, 100000, Verdict::Carried}}},
        CheckCase{"moves_never_carried_out_are_ignored_after_patience",
                  shownAndTravelling +
                      std::vector<Step>{{Step::Expect, 40 + patience - 1, Verdict::Pending},
                                        {Step::Expect, 40 + patience, Verdict::Ignored}}},
        CheckCase{"a_late_echo_within_patience_still_counts",
                  shownAndTravelling +
                      std::vector<Step>{{Step::Carried},
                                        {Step::Expect, 40 + patience, Verdict::Carried}}},
        CheckCase{"an_echo_before_any_chip_is_shown_does_not_count",
                  std::vector<Step>{{Step::AskShow, 0}, {Step::Carried}, {Step::Shown, 30}} +
                      travel(40, 100) +
                      std::vector<Step>{{Step::Expect, 40 + patience, Verdict::Ignored}}},
        CheckCase{"moves_before_any_chip_is_shown_start_no_clock",
                  std::vector<Step>{{Step::AskShow, 0}} + travel(0, 100) +
                      std::vector<Step>{{Step::Shown, 1600}} + travel(1600, 2) +
                      std::vector<Step>{{Step::Expect, 1700, Verdict::Pending}}},
        CheckCase{"a_chip_held_from_the_start_sends_too_few_moves_to_judge",
                  std::vector<Step>{{Step::AskShow, 0}, {Step::Shown, 30}} +
                      travel(40, enoughMoves - 1) +
                      std::vector<Step>{{Step::Expect, 100000, Verdict::Pending}}},
        CheckCase{"patience_runs_from_the_last_chip_shown",
                  shownAndTravelling +
                      std::vector<Step>{{Step::Shown, 1000},
                                        {Step::Expect, 40 + patience, Verdict::Pending},
                                        {Step::Expect, 1000 + patience - 1, Verdict::Pending},
                                        {Step::Expect, 1000 + patience, Verdict::Ignored}}},
        CheckCase{"a_chip_that_is_never_shown_is_ignored_after_show_patience",
                  {{Step::AskShow, 100},
                   {Step::Expect, 100 + showPatience - 1, Verdict::Pending},
                   {Step::Expect, 100 + showPatience, Verdict::Ignored}}},
        // Answers with another place than asked, many in a row, are the window manager's word
        // that it does not carry the moves out: no waiting, whatever it carried before.
        CheckCase{"refused_after_one_carried_move_is_ignored_at_once",
                  std::vector<Step>{{Step::AskShow, 0}, {Step::Shown, 30}} + travel(40, 1) +
                      std::vector<Step>{{Step::Carried},
                                        {Step::Expect, 60, Verdict::Carried},
                                        {Step::Refused},
                                        {Step::Expect, 61, Verdict::Ignored}}},
        // sway carries a move of a new window, places it, and then answers no move at all.
        CheckCase{"placed_after_one_carried_move_and_then_unanswered_is_ignored",
                  std::vector<Step>{{Step::AskShow, 0}, {Step::Shown, 30}} + travel(40, 1) +
                      std::vector<Step>{{Step::Carried},
                                        {Step::Expect, 60, Verdict::Carried},
                                        {Step::Placed, 70},
                                        {Step::Expect, 71, Verdict::Pending}} +
                      travel(80, 100) +
                      std::vector<Step>{{Step::Expect, 80 + patience - 1, Verdict::Pending},
                                        {Step::Expect, 80 + patience, Verdict::Ignored}}},
        CheckCase{"placed_and_then_carried_on_is_carried",
                  shownAndTravelling + std::vector<Step>{{Step::Carried},
                                                         {Step::Placed, 500},
                                                         {Step::Move, 516},
                                                         {Step::Carried},
                                                         {Step::Expect, 100000, Verdict::Carried}}},
        CheckCase{"show_patience_counts_from_the_first_request",
                  {{Step::AskShow, 0},
                   {Step::AskShow, 1000},
                   {Step::Expect, showPatience, Verdict::Ignored}}}),
    [](const auto &info) { return info.param.name; });

TEST(MoveCheckRestart, JudgesAfreshFromNothing)
{
    core::MoveCheck check;
    const core::MoveCheck::Time t0{};
    check.showRequested(t0);
    EXPECT_EQ(check.verdict(t0 + core::MoveCheck::showPatience), Verdict::Ignored);
    check.restart();
    EXPECT_EQ(check.verdict(t0 + 10 * core::MoveCheck::showPatience), Verdict::Pending);
}

} // namespace
