#include "tickround.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A member that counts its ticks and may do something to the round when it ticks.
struct Timer : core::TickRound::Member
{
    int ticks = 0;
    std::function<void()> onTickDo;
    void onTick() override
    {
        ++ticks;
        if (onTickDo)
            onTickDo();
    }
};

std::size_t unlimited()
{
    return 1000;
}
void nothing() {}

TEST(TickRound, EachMemberTicksOnceARoundInTheOrderItJoined)
{
    core::TickRound round;
    std::vector<int> order;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < 4; ++i) {
        timers.push_back(std::make_unique<Timer>());
        timers.back()->onTickDo = [&order, i] { order.push_back(i); };
        round.join(timers.back().get());
    }
    EXPECT_TRUE(round.run(unlimited, nothing));
    EXPECT_TRUE(round.run(unlimited, nothing));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
}

// What a tick does to another member of the same round.
struct ChangeCase
{
    std::string name;
    std::function<void(core::TickRound &, std::unique_ptr<Timer> &)> change;
    int wantTicksThisRound; // of the member changed
};

class TickRoundChange : public testing::TestWithParam<ChangeCase>
{
};

TEST_P(TickRoundChange, ChangesDuringARoundTakeEffectSafely)
{
    core::TickRound round;
    auto first = std::make_unique<Timer>();
    auto second = std::make_unique<Timer>();
    round.join(first.get());
    round.join(second.get());
    first->onTickDo = [&] { GetParam().change(round, second); };
    EXPECT_TRUE(round.run(unlimited, nothing));
    EXPECT_EQ(first->ticks, 1);
    if (second) {
        EXPECT_EQ(second->ticks, GetParam().wantTicksThisRound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TickRoundChange,
    testing::Values(
        ChangeCase{"left_later_in_the_round_does_not_tick",
                   [](core::TickRound &r, std::unique_ptr<Timer> &t) { r.leave(t.get()); }, 0},
        ChangeCase{"destroyed_later_in_the_round_is_not_called",
                   [](core::TickRound &r, std::unique_ptr<Timer> &t) {
                       r.leave(t.get());
                       t.reset();
                   },
                   0},
        ChangeCase{"left_and_joined_again_does_not_tick_twice_or_now",
                   [](core::TickRound &r, std::unique_ptr<Timer> &t) {
                       r.leave(t.get());
                       r.join(t.get());
                   },
                   0}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return info.param.name; });

TEST(TickRound, MemberJoiningDuringARoundWaitsForTheNext)
{
    core::TickRound round;
    Timer first, late;
    first.onTickDo = [&] {
        if (first.ticks == 1)
            round.join(&late);
    };
    round.join(&first);
    round.run(unlimited, nothing);
    EXPECT_EQ(late.ticks, 0);
    round.run(unlimited, nothing);
    EXPECT_EQ(late.ticks, 1);
}

TEST(TickRound, RoundHeldBackResumesWhereItStopped)
{
    core::TickRound round;
    std::vector<std::unique_ptr<Timer>> timers(600);
    for (auto &t : timers) {
        t = std::make_unique<Timer>();
        round.join(t.get());
    }
    int batches = 0;
    std::size_t budget = 1; // batches of 100 allowed
    auto allowance = [&] { return budget > 0 ? (--budget, std::size_t(100)) : std::size_t(0); };
    auto count = [&](int n) {
        int k = 0;
        for (auto &t : timers)
            k += t->ticks == n;
        return k;
    };
    EXPECT_FALSE(round.run(allowance, [&] { ++batches; }));
    EXPECT_EQ(count(1), 100);
    EXPECT_TRUE(round.underWay());
    budget = 5;
    EXPECT_TRUE(round.run(allowance, [&] { ++batches; }));
    EXPECT_EQ(count(1), 600) << "each once: none twice, none left out";
    EXPECT_EQ(batches, 6);
    EXPECT_FALSE(round.underWay());
}

// Whoever paces the round holds back its first batch until the last round's moves are carried
// out: asked for the first batch's allowance, the round has not begun, also on the beat that
// starts it; asked for a later one (this beat's or a later beat's), it has.
TEST(TickRound, TellsTheAllowanceWhetherItsBatchIsTheRoundsFirst)
{
    core::TickRound round;
    std::vector<std::unique_ptr<Timer>> timers(3);
    for (auto &t : timers) {
        t = std::make_unique<Timer>();
        round.join(t.get());
    }
    std::vector<bool> begun;
    auto oneAtATime = [&] {
        begun.push_back(round.begun());
        return begun.size() == 2 ? std::size_t(0) : std::size_t(1);
    };
    EXPECT_FALSE(round.run(oneAtATime, nothing));
    EXPECT_TRUE(round.run(oneAtATime, nothing));
    EXPECT_TRUE(round.run(oneAtATime, nothing));
    EXPECT_EQ(begun, (std::vector<bool>{false, true, true, true, false, true, true}));
}

TEST(TickRound, EmptyRoundIsComplete)
{
    core::TickRound round;
    int batches = 0;
    EXPECT_TRUE(round.run(unlimited, [&] { ++batches; }));
    EXPECT_EQ(batches, 0);
}

} // namespace
