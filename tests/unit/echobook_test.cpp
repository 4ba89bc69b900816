#include "echobook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Report = core::EchoBook::Report;

struct Sent
{
    std::uint32_t request;
    core::Point at;
};

struct Heard
{
    std::uint32_t request;
    core::Point at;
    Report want;
};

struct EchoCase
{
    std::string name;
    std::vector<Sent> sent;
    std::vector<Heard> heard; // in order
};

class EchoBook : public testing::TestWithParam<EchoCase>
{
};

TEST_P(EchoBook, TellsOwnMovesFromOthers)
{
    core::EchoBook book;
    for (const Sent &s : GetParam().sent)
        book.sent(s.request, s.at);
    int i = 0;
    for (const Heard &h : GetParam().heard) {
        EXPECT_EQ(book.heard(h.request, h.at), h.want) << "report " << i;
        ++i;
    }
}

const core::Point a{10, 10}, b{15, 15}, c{20, 20}, elsewhere{600, 400};

INSTANTIATE_TEST_SUITE_P(
    Reports, EchoBook,
    testing::Values(
        EchoCase{"servers_echo_of_each_move",
                 {{5, a}, {7, b}},
                 {{5, a, Report::Own}, {7, b, Report::Own}}},
        // A window manager that does not frame the window moves it itself, later: the report
        // carries the number of the program's last request by then.
        EchoCase{"managers_late_move_of_the_window_itself_is_an_echo",
                 {{5, a}, {6, b}},
                 {{6, a, Report::Own}, {6, b, Report::Own}}},
        EchoCase{"another_programs_move_between_two_of_ours",
                 {{5, a}, {7, b}},
                 // Numbered after our first move (the last request the server had from us),
                 // somewhere else: news. Our second move still echoes after it.
                 {{5, a, Report::Own}, {5, elsewhere, Report::Foreign}, {7, b, Report::Own}}},
        EchoCase{"stale_echo_after_news_is_still_ours",
                 // The race that once dragged a chip back onto its old track: the news comes
                 // first, the moves sent before it echo later.
                 {{5, a}, {6, b}, {7, c}},
                 {{4, elsewhere, Report::Foreign},
                  {5, a, Report::Own},
                  {6, b, Report::Own},
                  {7, c, Report::Own}}},
        EchoCase{"an_echo_settles_every_older_move",
                 {{5, a}, {6, b}, {7, c}},
                 // A window manager that answers only the last of three moves; a late report
                 // of the first place is then news.
                 {{9, c, Report::Own}, {9, a, Report::Foreign}}},
        EchoCase{"window_managers_report_comes_after_the_move",
                 {{5, a}},
                 {{4, a, Report::Foreign}, {12, a, Report::Own}}},
        EchoCase{"same_place_again_is_news_once_echoed",
                 {{5, a}},
                 {{5, a, Report::Own}, {5, a, Report::Foreign}}},
        EchoCase{"request_numbers_wrap_around",
                 {{0xFFFFFFFEu, a}, {1, b}},
                 {{0xFFFFFFFFu, a, Report::Own}, {2, b, Report::Own}}},
        EchoCase{"nothing_sent_everything_is_news", {}, {{1, a, Report::Foreign}}}),
    [](const testing::TestParamInfo<EchoCase> &info) { return info.param.name; });

class EchoBookLimit : public testing::TestWithParam<std::size_t>
{
};

TEST_P(EchoBookLimit, ForgetsTheOldestMovesBeyondItsCapacity)
{
    const std::uint32_t capacity = std::uint32_t(GetParam());
    core::EchoBook book(capacity);
    for (std::uint32_t i = 0; i < capacity + 10; ++i)
        book.sent(i, {int(i), 0});
    EXPECT_EQ(book.size(), capacity);
    EXPECT_EQ(book.heard(capacity + 9, {9, 0}), Report::Foreign) << "forgotten";
    EXPECT_EQ(book.heard(capacity + 9, {10, 0}), Report::Own) << "the oldest kept";
    EXPECT_EQ(book.size(), capacity - 1);
    const std::uint32_t newest = capacity + 9;
    EXPECT_EQ(book.heard(newest, {int(newest), 0}), Report::Own);
}

INSTANTIATE_TEST_SUITE_P(Capacities, EchoBookLimit,
                         testing::Values(core::EchoBook::maxPending, std::size_t(256)));

} // namespace

// A window books and settles its moves on every tick for as long as it travels: the book keeps
// telling them apart however long that goes on, with two moves in flight at a time and news
// of a foreign move now and then.
TEST(EchoBookLongRun, TellsOwnFromForeignOverManyTicks)
{
    core::EchoBook book;
    std::uint32_t request = 0;
    for (int tick = 0; tick < 5 * int(core::EchoBook::maxPending); ++tick) {
        book.sent(++request, {tick, 1});
        book.sent(++request, {tick, 2});
        ASSERT_EQ(book.heard(request - 1, {tick, 1}), Report::Own) << "tick " << tick;
        if (tick % 7 == 0) {
            ASSERT_EQ(book.heard(request, {tick, 3}), Report::Foreign) << "tick " << tick;
        }
        ASSERT_EQ(book.heard(request, {tick, 2}), Report::Own) << "tick " << tick;
        ASSERT_EQ(book.size(), 0u);
    }
}
