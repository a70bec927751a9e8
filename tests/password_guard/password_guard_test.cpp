// The wrong-attempt limit: the engine on given times, the monitor's guards on the manual clock.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "password_guard.h"

namespace {

TEST(PasswordCodeEqual, ComparesWholeBoundedTexts)
{
    // Five digits fill the array with no terminator. Typed "12345" agrees with all five, yet the
    // result must be 0, because the stored text does not end within the bound of 5. Two empty
    // texts do not match either, so an unset code cannot be entered by typing nothing.
    const char unterminated[5] = {'1', '2', '3', '4', '5'};
    struct {
        const char *typed;
        const char *stored;
        int equal;
    } cases[] = {
        {"1234", "1234", 1}, {"1234", "1235", 0}, {"123", "1234", 0},  {"1234", "123", 0},
        {"", "", 0},         {"12345", "1234", 0}, {"0000", "0000", 1}, {"12345", unterminated, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(password_code_equal(c.typed, c.stored, 5), c.equal) << c.typed << " / " << c.stored;
    EXPECT_EQ(password_code_equal(nullptr, "1234", 5), 0);
    EXPECT_EQ(password_code_equal("1234", nullptr, 5), 0);
}

TEST(PasswordGuardEngine, PausesAfterTheLimitAndCountsAgainAfterThePause)
{
    password_guard_t guard;
    password_guard_init(&guard);
    uint64_t now = 0;  // a clock that starts at 0 must still pause
    // The clock moves 10 ms per attempt and the loop stops one short of the limit, so no pause may
    // be running yet.
    for (int i = 0; i < PASSWORD_GUARD_TRIES - 1; i++)
        EXPECT_EQ(password_guard_attempt(&guard, 0, now += 10), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_pause_left(&guard, now), 0u);
    // The attempt that reaches the limit is itself still answered as wrong; the pause counts from
    // its time, and only later attempts are answered as paused.
    EXPECT_EQ(password_guard_attempt(&guard, 0, now), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_pause_left(&guard, now), PASSWORD_GUARD_PAUSE_MS);
    // During the pause even the right code is refused, and nothing is booked.
    EXPECT_EQ(password_guard_attempt(&guard, 1, now + PASSWORD_GUARD_PAUSE_MS - 1), PASSWORD_GUARD_PAUSED);
    EXPECT_EQ(password_guard_attempt(&guard, 0, now + PASSWORD_GUARD_PAUSE_MS - 1), PASSWORD_GUARD_PAUSED);
    // The pause is over exactly at its full length, while one millisecond earlier it still
    // refused. The two refused attempts have not lengthened it.
    now += PASSWORD_GUARD_PAUSE_MS;
    EXPECT_EQ(password_guard_pause_left(&guard, now), 0u);
    // A fresh row of attempts after the pause.
    for (int i = 0; i < PASSWORD_GUARD_TRIES - 1; i++)
        EXPECT_EQ(password_guard_attempt(&guard, 0, now), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_pause_left(&guard, now), 0u);
    EXPECT_EQ(password_guard_attempt(&guard, 1, now), PASSWORD_GUARD_RIGHT);
}

TEST(PasswordGuardEngine, ARightCodeEndsTheRow)
{
    password_guard_t guard;
    password_guard_init(&guard);
    // Three rounds give far more wrong attempts in total than the limit (twelve if the limit is
    // five), but never a full row. The time stays at 1000, so only the right code can have cleared
    // the count.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < PASSWORD_GUARD_TRIES - 1; i++)
            EXPECT_EQ(password_guard_attempt(&guard, 0, 1000), PASSWORD_GUARD_WRONG);
        EXPECT_EQ(password_guard_attempt(&guard, 1, 1000), PASSWORD_GUARD_RIGHT);
    }
    EXPECT_EQ(password_guard_pause_left(&guard, 1000), 0u);
}

class PasswordGuardTest : public BoardTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the manual clock is set on the board it prepares. The
        // guards are no members of this class, so they are reset here, or a count or pause left by
        // an earlier test would carry over.
        BoardTest::SetUp();
        manual_clock();
        password_guard_reset();
    }
};

TEST_F(PasswordGuardTest, GuardsAreSeparateAndFollowTheBoardClock)
{
    const char service[5] = {'1', '1', '1', '1', 0};
    // The empty slot in the middle must be passed over without ending the search, so "7290" after
    // it is still accepted.
    const char *codes[] = {service, nullptr, "7290"};
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "7290", codes, 3), PASSWORD_GUARD_RIGHT);
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "1111", codes, 3), PASSWORD_GUARD_RIGHT);
    // One entry counts as one failure although it is compared with two codes; counted per code,
    // the pause would begin before this loop ends.
    for (int i = 0; i < PASSWORD_GUARD_TRIES; i++)
        EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "0000", codes, 3), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "7290", codes, 3), PASSWORD_GUARD_PAUSED);
    // The manual clock has not moved since the last wrong code, so the whole pause is left.
    EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SERVICE), PASSWORD_GUARD_PAUSE_MS);
    // The security password has its own count.
    EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SECURITY), 0u);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "2223", "2222"), PASSWORD_GUARD_WRONG);
    // A wrong code raises this guard's count to 1 and the right one puts it back to 0, while the
    // service guard stays paused.
    EXPECT_EQ(password_guard_failures(PASSWORD_GUARD_SECURITY), 1);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "2222", "2222"), PASSWORD_GUARD_RIGHT);
    EXPECT_EQ(password_guard_failures(PASSWORD_GUARD_SECURITY), 0);
    // One millisecond short of the end the right code is still refused; the next step of 1 ms lets
    // it through.
    board_clock_advance_ms(PASSWORD_GUARD_PAUSE_MS - 1);
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "7290", codes, 3), PASSWORD_GUARD_PAUSED);
    board_clock_advance_ms(1);
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_SERVICE, "7290", codes, 3), PASSWORD_GUARD_RIGHT);
    // PASSWORD_GUARD_COUNT names no guard, so even a code that was right a moment ago is answered
    // as wrong.
    EXPECT_EQ(password_guard_check_any(PASSWORD_GUARD_COUNT, "7290", codes, 3), PASSWORD_GUARD_WRONG);
}

} // namespace
