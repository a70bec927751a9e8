// The wrong-attempt limit of the passwords on the manual board clock.
#include "board_fixture.h"
#include "password_guard.h"

namespace {

// The manual clock moves only when a test advances it, so waits can be checked to the millisecond.
// The reset keeps failures counted in one test out of the next.
class PasswordGuardTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        manual_clock();
        password_guard_reset();
    }
};

TEST_F(PasswordGuardTest, FifthWrongCodePausesThatPasswordOnly)
{
    for (int i = 1; i < PASSWORD_GUARD_TRIES; i++) {
        EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "1111", "2580"), PASSWORD_GUARD_WRONG);
        EXPECT_EQ(password_guard_failures(PASSWORD_GUARD_SECURITY), i);
        EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SECURITY), 0u);
    }
    // The attempt that reaches the limit is still answered as wrong; the pause shows only in the
    // wait, which is the full length because the clock has not moved.
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "1111", "2580"), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SECURITY), PASSWORD_GUARD_PAUSE_MS);
    // During the pause even the right code is refused unchecked; the other password is free.
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "2580", "2580"), PASSWORD_GUARD_PAUSED);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SERVICE, "7290", "7290"), PASSWORD_GUARD_RIGHT);
    board_clock_advance_ms(PASSWORD_GUARD_PAUSE_MS - 1);
    // Exactly 1 ms is left, so the attempt refused above did not lengthen the pause.
    EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SECURITY), 1u);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "2580", "2580"), PASSWORD_GUARD_PAUSED);
    board_clock_advance_ms(1);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SECURITY, "2580", "2580"), PASSWORD_GUARD_RIGHT);
    EXPECT_EQ(password_guard_failures(PASSWORD_GUARD_SECURITY), 0);
}

TEST_F(PasswordGuardTest, RightCodeClearsTheCountAndOddInputIsWrong)
{
    struct row_t {
        const char *entered, *expected;
        int result;
    } rows[] = {
        {"2580", "2580", PASSWORD_GUARD_RIGHT}, {"258", "2580", PASSWORD_GUARD_WRONG},
        {"25800", "2580", PASSWORD_GUARD_WRONG}, {"", "2580", PASSWORD_GUARD_WRONG},
        {nullptr, "2580", PASSWORD_GUARD_WRONG},
    };
    // The four wrong rows stay below the limit of five, so none is answered as paused; the reset
    // after the loop clears them for the next part.
    for (const row_t &r : rows)
        EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SERVICE, r.entered, r.expected), r.result)
            << (r.entered ? r.entered : "(null)");
    password_guard_reset();
    for (int i = 0; i < PASSWORD_GUARD_TRIES - 1; i++)
        password_guard_check(PASSWORD_GUARD_SERVICE, "0000", "7290");
    // The right code comes one failure short of the limit. Had it not cleared the count, the wrong
    // code after it would be the fifth and start a pause.
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SERVICE, "7290", "7290"), PASSWORD_GUARD_RIGHT);
    EXPECT_EQ(password_guard_check(PASSWORD_GUARD_SERVICE, "0000", "7290"), PASSWORD_GUARD_WRONG);
    EXPECT_EQ(password_guard_wait_ms(PASSWORD_GUARD_SERVICE), 0u);
    // An unknown password number is answered as wrong even when the codes match.
    EXPECT_EQ(password_guard_check(7, "7290", "7290"), PASSWORD_GUARD_WRONG);
}

}  // namespace
