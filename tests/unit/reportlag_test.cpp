#include "reportlag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Time = core::ReportLag::Time;

// One step of a life, at a time in milliseconds from the start: a window's report that came
// `behind` moves late, a window forgotten, or the question whether the chips wait.
struct Step
{
    enum Kind
    {
        Report,
        Forget,
        Ask
    } kind;
    int atMs;
    std::uintptr_t window = 1;
    std::uint32_t behind = 0; // for Report
    bool holding = false;     // for Ask
};

struct LagCase
{
    std::string name;
    std::vector<Step> steps;
};

class ReportLag : public testing::TestWithParam<LagCase>
{
};

TEST_P(ReportLag, HoldsTheChipsWhileAManagerReportsTheirMovesFarBehind)
{
    core::ReportLag lag;
    int i = 0;
    for (const Step &s : GetParam().steps) {
        const Time now = Time{} + std::chrono::milliseconds(s.atMs);
        switch (s.kind) {
        case Step::Report:
            lag.heard(s.window, s.behind, now);
            break;
        case Step::Forget:
            lag.forget(s.window);
            break;
        case Step::Ask:
            EXPECT_EQ(lag.holding(now), s.holding) << "step " << i;
            break;
        }
        ++i;
    }
}

constexpr std::uint32_t far = core::ReportLag::tooFar + 1;
constexpr int patience = int(core::ReportLag::patience.count());

INSTANTIATE_TEST_SUITE_P(
    Policy, ReportLag,
    testing::Values(LagCase{"no_report_no_wait", {{Step::Ask, 0}}},
                    LagCase{"a_report_at_the_limit_holds_nothing",
                            {{Step::Report, 0, 1, core::ReportLag::tooFar}, {Step::Ask, 1}}},
                    LagCase{"late_reports_before_the_manager_was_ever_in_step_hold_nothing",
                            {{Step::Report, 0, 1, 200},
                             {Step::Report, 10, 1, 150},
                             {Step::Ask, 11, 1, 0, false},
                             {Step::Report, 20, 1, 1},
                             {Step::Report, 30, 1, far},
                             {Step::Ask, 31, 1, 0, true}}},
                    LagCase{"a_report_past_it_holds_until_one_within_it",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 1, 1, far},
                             {Step::Ask, 2, 1, 0, true},
                             {Step::Report, 40, 1, 30},
                             {Step::Ask, 41, 1, 0, true},
                             {Step::Report, 80, 1, 2},
                             {Step::Ask, 81, 1, 0, false}}},
                    LagCase{"each_late_report_renews_the_patience",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 0, 1, far},
                             {Step::Report, patience - 10, 1, far},
                             {Step::Ask, patience + 10, 1, 0, true}}},
                    LagCase{"reports_that_stop_hold_no_longer_than_the_patience",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 0, 1, 200},
                             {Step::Ask, patience - 1, 1, 0, true},
                             {Step::Ask, patience, 1, 0, false}}},
                    LagCase{"one_window_behind_holds_all_until_it_catches_up",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 0, 1, far},
                             {Step::Report, 5, 2, 0},
                             {Step::Ask, 6, 2, 0, true},
                             {Step::Report, 10, 1, 0},
                             {Step::Ask, 11, 2, 0, false}}},
                    LagCase{"another_window_catching_up_does_not_release_the_one_behind",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 0, 2, 0},
                             {Step::Report, 0, 1, far},
                             {Step::Report, 0, 2, far},
                             {Step::Report, 10, 2, 1},
                             {Step::Ask, 11, 1, 0, true}}},
                    LagCase{"a_window_gone_holds_nothing_and_starts_afresh",
                            {{Step::Report, 0, 1, 0},
                             {Step::Report, 0, 1, far},
                             {Step::Forget, 1, 1},
                             {Step::Ask, 2, 1, 0, false},
                             {Step::Report, 3, 1, far},
                             {Step::Ask, 4, 1, 0, false}}}),
    [](const testing::TestParamInfo<LagCase> &info) { return info.param.name; });

} // namespace
