#include "windowplace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using core::Point;
using Place = core::WindowPlace;
using Kind = Place::Kind;
using Source = Place::Source;
using Meaning = Place::Meaning;

// One step of a recorded exchange with the window system.
struct Ask
{
    std::uint32_t request;
    Point at;
    Kind kind = Kind::Travel;
};
struct Hear
{
    std::uint32_t request;
    Point at;
    Source source;
    Meaning want;
};
struct Show
{
    bool shown;
};
using Step = std::variant<Ask, Hear, Show>;

struct PlaceCase
{
    std::string name;
    bool managed;
    std::vector<Step> steps;
    Point where;                              // where the window is at the end
    std::optional<core::MoveOutcome> outcome; // what the last travel move came to
};

class WindowPlace : public testing::TestWithParam<PlaceCase>
{
};

const char *meaningName(Meaning m)
{
    switch (m) {
    case Meaning::Echo:
        return "Echo";
    case Meaning::Repeat:
        return "Repeat";
    case Meaning::Answer:
        return "Answer";
    case Meaning::Placed:
        return "Placed";
    case Meaning::Untrusted:
        return "Untrusted";
    }
    return "?";
}

TEST_P(WindowPlace, MatchesEachReportToTheRequestItAnswers)
{
    const PlaceCase &c = GetParam();
    Place place({0, 0});
    place.setManaged(c.managed);
    place.setShown(true);
    int i = 0;
    for (const Step &step : c.steps) {
        if (const auto *a = std::get_if<Ask>(&step))
            place.asked(a->request, a->at, a->kind);
        else if (const auto *s = std::get_if<Show>(&step))
            place.setShown(s->shown);
        else {
            const Hear &h = std::get<Hear>(step);
            EXPECT_STREQ(meaningName(place.heard(h.request, h.at, h.source).meaning),
                         meaningName(h.want))
                << "step " << i << ": report of " << h.at.x << "," << h.at.y;
        }
        ++i;
    }
    EXPECT_EQ(place.where(), c.where);
    EXPECT_EQ(place.travelOutcome(), c.outcome);
}

const Point a{100, 100}, b{105, 105}, c{110, 110}, elsewhere{600, 400};
// b held back at a panel below: carried on x, kept on y.
const Point bHeld{105, 100};

constexpr auto S = Source::Server;
constexpr auto M = Source::Manager;

INSTANTIATE_TEST_SUITE_P(
    Reports, WindowPlace,
    testing::Values(
        PlaceCase{
            "servers_echo_of_each_move",
            false,
            {Ask{5, a}, Ask{7, b}, Hear{5, a, S, Meaning::Echo}, Hear{7, b, S, Meaning::Echo}},
            b,
            core::MoveOutcome{b, b}},
        // kwin relays its report of a move late, after the server's own report of it and once
        // the next move has gone out: it is that earlier move's report, not the next one's
        // answer (taken so, both directions turned in mid-screen).
        PlaceCase{"late_relayed_report_of_the_previous_move_is_no_answer_to_the_next",
                  true,
                  {Ask{10, a}, Hear{10, a, S, Meaning::Echo}, Ask{12, b},
                   Hear{12, a, M, Meaning::Repeat}, Hear{12, b, S, Meaning::Echo},
                   Hear{12, b, M, Meaning::Repeat}},
                  b,
                  core::MoveOutcome{b, b}},
        PlaceCase{"report_told_twice_says_nothing_of_the_move_sent_between",
                  true,
                  {Ask{10, a}, Hear{11, a, M, Meaning::Echo}, Ask{12, b},
                   Hear{12, a, M, Meaning::Repeat}},
                  b,
                  std::nullopt},
        PlaceCase{"panel_holds_the_move_back_on_one_axis",
                  true,
                  {Ask{10, a}, Hear{10, a, M, Meaning::Echo}, Ask{12, b},
                   Hear{13, bHeld, M, Meaning::Answer}},
                  bHeld,
                  core::MoveOutcome{b, bHeld}},
        // Written before the last move was received: someone else's move, not that move's
        // answer; the move may still echo.
        PlaceCase{"report_written_before_the_move_is_no_answer",
                  true,
                  {Ask{10, a}, Hear{10, a, S, Meaning::Echo}, Ask{12, b},
                   Hear{11, elsewhere, S, Meaning::Placed}},
                  elsewhere,
                  std::nullopt},
        PlaceCase{"another_programs_move_between_two_of_ours",
                  false,
                  {Ask{5, a}, Hear{5, a, S, Meaning::Echo}, Hear{5, elsewhere, S, Meaning::Placed},
                   Ask{7, b}, Hear{7, b, S, Meaning::Echo}},
                  b,
                  core::MoveOutcome{b, b}},
        // The news comes first, the moves sent before it echo later: they are the program's
        // own and do not drag the window back onto its old track.
        PlaceCase{"stale_echoes_after_news_are_still_ours",
                  false,
                  {Ask{5, a}, Ask{6, b}, Ask{7, c}, Hear{4, elsewhere, S, Meaning::Placed},
                   Hear{5, a, S, Meaning::Echo}, Hear{6, b, S, Meaning::Echo},
                   Hear{7, c, S, Meaning::Echo}},
                  elsewhere,
                  core::MoveOutcome{c, c}},
        PlaceCase{"an_echo_answers_every_older_move",
                  true,
                  {Ask{5, a}, Ask{6, b}, Ask{7, c}, Hear{9, c, M, Meaning::Echo},
                   Hear{9, a, M, Meaning::Repeat}},
                  c,
                  core::MoveOutcome{c, c}},
        PlaceCase{"echo_of_an_older_move_leaves_the_last_unanswered",
                  true,
                  {Ask{5, a}, Ask{6, b}, Hear{6, a, M, Meaning::Echo}},
                  b,
                  std::nullopt},
        // Anyone may send a chip a ConfigureNotify; only a window manager's is its word.
        PlaceCase{"forged_relayed_report_without_a_window_manager",
                  false,
                  {Ask{5, a}, Hear{5, a, S, Meaning::Echo},
                   Hear{9, Point{30000, 30000}, M, Meaning::Untrusted}},
                  a,
                  core::MoveOutcome{a, a}},
        PlaceCase{"request_numbers_wrap_around",
                  false,
                  {Ask{0xFFFFFFFEu, a}, Ask{1, b}, Hear{0xFFFFFFFFu, a, S, Meaning::Echo},
                   Hear{2, b, S, Meaning::Echo}},
                  b,
                  core::MoveOutcome{b, b}},
        PlaceCase{"nothing_asked_everything_is_news",
                  false,
                  {Hear{1, a, S, Meaning::Placed}, Hear{2, a, S, Meaning::Repeat}},
                  a,
                  std::nullopt},
        // A drag's moves follow the hand: what a window manager makes of them is no answer to
        // travel.
        PlaceCase{"drag_moves_give_no_travel_outcome",
                  true,
                  {Ask{5, a, Kind::Drag}, Hear{5, a, M, Meaning::Echo}, Ask{6, b, Kind::Drag},
                   Hear{7, bHeld, M, Meaning::Placed}},
                  bHeld,
                  std::nullopt}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return info.param.name; });

// sway carries the first move of a new window and then keeps it where it is, answering every
// move with that place; kwin now and then tells of a move twice. Only the first is a window
// manager that stopped carrying moves.
TEST(WindowPlaceRefusals, CountsMovesAnsweredWithAnotherPlaceInARow)
{
    Place keeps({0, 0});
    keeps.setManaged(true);
    keeps.setShown(true);
    keeps.asked(1, a, Kind::Travel);
    EXPECT_EQ(keeps.heard(1, a, M).meaning, Meaning::Echo);
    std::uint32_t inARow = 0;
    for (std::uint32_t i = 0; i < 10; ++i) {
        keeps.asked(2 + i, {110 + int(i) * 5, 110 + int(i) * 5}, Kind::Travel);
        inARow = keeps.heard(2 + i, a, M).refusedInARow;
        keeps.heard(2 + i, a, M); // told twice: still one refusal
    }
    EXPECT_EQ(inARow, 10u);
    EXPECT_EQ(keeps.where(), (Point{155, 155})) << "a place already reported says nothing new";

    Place twice({0, 0});
    twice.setManaged(true);
    twice.setShown(true);
    std::uint32_t most = 0;
    for (std::uint32_t i = 0; i < 10; ++i) {
        const Point p{int(i) * 5, int(i) * 5};
        twice.asked(i, p, Kind::Travel);
        if (i > 0)
            most = std::max(most, twice.heard(i, {p.x - 5, p.y - 5}, M).refusedInARow);
        EXPECT_EQ(twice.heard(i, p, M).refusedInARow, 0u);
    }
    EXPECT_EQ(most, 1u);
}

// Moves sent while the window does not show are told apart from those sent while it shows.
TEST(WindowPlaceShown, EchoSaysWhetherTheMoveWentOutWhileTheWindowShowed)
{
    Place place({0, 0});
    place.asked(1, a, Kind::Travel);
    place.setShown(true);
    place.asked(2, b, Kind::Travel);
    EXPECT_FALSE(place.heard(1, a, S).whileShown);
    EXPECT_TRUE(place.heard(2, b, S).whileShown);
}

class WindowPlaceLimit : public testing::TestWithParam<std::size_t>
{
};

TEST_P(WindowPlaceLimit, ForgetsTheOldestMovesBeyondItsCapacity)
{
    const std::uint32_t capacity = std::uint32_t(GetParam());
    Place place({0, 0}, capacity);
    for (std::uint32_t i = 0; i < capacity + 10; ++i)
        place.asked(i, {int(i), 0}, Kind::Travel);
    EXPECT_EQ(place.unanswered(), capacity);
    // Written before the newest move was received, at a place forgotten: someone else's.
    EXPECT_EQ(place.heard(capacity + 8, {9, 0}, S).meaning, Meaning::Placed) << "forgotten";
    EXPECT_EQ(place.unanswered(), capacity) << "news leaves the moves unanswered";
    const auto oldest = place.heard(capacity + 9, {10, 0}, S);
    EXPECT_EQ(oldest.meaning, Meaning::Echo) << "the oldest kept";
    EXPECT_EQ(oldest.behind, capacity - 1);
    EXPECT_EQ(place.unanswered(), capacity - 1);
}

INSTANTIATE_TEST_SUITE_P(Capacities, WindowPlaceLimit,
                         testing::Values(Place::defaultCapacity, std::size_t(256)));

} // namespace

// A window books and answers its moves on every tick for as long as it travels, with two moves
// in flight at a time and news of a foreign move now and then.
TEST(WindowPlaceLongRun, TellsOwnFromForeignOverManyTicks)
{
    Place place({0, 0});
    std::uint32_t request = 0;
    for (int tick = 0; tick < 5 * int(Place::defaultCapacity); ++tick) {
        place.asked(++request, {tick, 1}, Kind::Travel);
        place.asked(++request, {tick, 2}, Kind::Travel);
        ASSERT_EQ(place.heard(request - 1, {tick, 1}, S).meaning, Meaning::Echo) << tick;
        if (tick % 7 == 0) {
            ASSERT_EQ(place.heard(request, {tick, 3 + tick}, S).meaning, Meaning::Answer) << tick;
            continue;
        }
        ASSERT_EQ(place.heard(request, {tick, 2}, S).meaning, Meaning::Echo) << tick;
        ASSERT_EQ(place.unanswered(), 0u);
    }
}
