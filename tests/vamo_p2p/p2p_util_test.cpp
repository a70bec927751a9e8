// Utilities: logger, error texts, message queue, circular buffer, text helpers, random values and
// the DTLS identity (checked with openssl).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/board_fixture.h"
#include "vamo_p2p/circle_buffer.h"
#include "vamo_p2p/vamo_p2p_errno.h"
#include "vamo_p2p/vamo_p2p_log.h"
#include "vamo_p2p/vamo_p2p_misc.h"
#include "vamo_p2p/vamo_p2p_msg.h"

namespace {

// Exercises the helper utilities and compares what they return, log or generate with fixed tables,
// counts or the openssl tool. The logger's settings are global to the process, so fixtures set the
// level, stream and quiet flag they rely on. Message queue and ring buffer tests follow bytes in
// and out up to and past closing. Random output is judged by its distribution, and keys and
// certificates are written to files for openssl to read back.
std::string read_file(FILE *fp)
{
    std::string s;
    // Makes each call return the whole log, and gives the stream the repositioning that C requires
    // between writing and reading.
    rewind(fp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    return s;
}

// Sends the log to a temporary file and records the lock callback's calls in locks_, 'L' for lock
// and 'U' for unlock, so a test can see both the text and the locking.
struct LoggerTest : ::testing::Test {
    void SetUp() override
    {
        fp_ = tmpfile();
        vamo_p2p_log_set_file(fp_);
        vamo_p2p_log_set_quiet(1);
        vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
        locks_.clear();
        // The argument is set before the callback, so the callback finds its string from the first
        // call on.
        vamo_p2p_log_set_lock_arg(&locks_);
        vamo_p2p_log_set_lock([](void *arg, int lock) { static_cast<std::string *>(arg)->push_back(lock ? 'L' : 'U'); });
    }
    void TearDown() override
    {
        // The logger must let go of the stream before fclose, and of the callback before locks_ is
        // destroyed.
        vamo_p2p_log_set_file(nullptr);
        vamo_p2p_log_set_lock(nullptr);
        vamo_p2p_log_set_quiet(0);
        fclose(fp_);
    }
    FILE *fp_ = nullptr;
    std::string locks_;
};

TEST_F(LoggerTest, LevelsFilterAndTheFileGetsPlainLines)
{
    vamo_p2p_log_write(VAMO_P2P_LOG_DEBUG, "a.c", 1, "hidden %d\n", 1);
    EXPECT_EQ(read_file(fp_), "");
    EXPECT_EQ(locks_, "");  // a filtered line does not take the lock
    vamo_p2p_log_write(VAMO_P2P_LOG_WARN, "ice.c", 42, "pair %s\n", "up");
    std::string line = read_file(fp_);
    // Only the part from the level on is compared; what stands before it is left open.
    EXPECT_NE(line.find(" WARN  ice.c:42: pair up\n"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(locks_, "LU");
}

TEST_F(LoggerTest, ConsoleLineCarriesColoursUnlessQuiet)
{
    vamo_p2p_log_set_quiet(0);
    ::testing::internal::CaptureStderr();
    // An error passes the INFO level set in SetUp, so the quiet flag alone decides whether it
    // reaches stderr.
    vamo_p2p_log_write(VAMO_P2P_LOG_ERROR, "kcp.c", 7, "boom\n");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\x1b[31mERROR\x1b[0m \x1b[90mkcp.c:7:\x1b[0m boom\n"), std::string::npos) << err;
    vamo_p2p_log_set_quiet(1);
    ::testing::internal::CaptureStderr();
    vamo_p2p_log_write(VAMO_P2P_LOG_ERROR, "kcp.c", 8, "silent\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ErrorText, TableCodesAndTheRest)
{
    struct row {
        int code;
        const char *text;
    };
    // The texts are compared character by character, so spelling and double spaces must match the
    // library's table as it stands. 10005 lies between known codes yet has no text of its own, so
    // it gets the general form with its number.
    const row rows[] = {
        {0, "Success"},
        {10001, "Invalid STUN message (VAMO_P2P_EINSTUNMSG)"},
        {10060, "STUN object has been destoyed (VAMO_P2P_ESTUNDESTROYED)"},
        {10093, "Controlled timed-out waiting for  Controlling  to send nominated check (VAMO_P2P_EICENOMTIMEOUT)"},
        {10120, "Invalid or unsupported TURN transport (VAMO_P2P_ETURNINTP)"},
        {10005, "Unknown vamo p2p error 10005"},
        {-3, "Unknown vamo p2p error -3"},
    };
    for (const row &r : rows) {
        char buf[128];
        vamo_p2p_strerror(r.code, buf, sizeof buf);
        EXPECT_STREQ(buf, r.text);
    }
    char small[8] = "keep";
    // A size of 0 writes nothing, not even a terminator. A size of 8 keeps 7 characters and the
    // terminator, which gives "Invalid".
    vamo_p2p_strerror(10001, small, 0);
    EXPECT_STREQ(small, "keep");
    vamo_p2p_strerror(10001, small, sizeof small);
    EXPECT_STREQ(small, "Invalid");
    // A null buffer has to be accepted even with a nonzero size.
    vamo_p2p_strerror(0, nullptr, 10);
}

// Gives each test an open queue and raises the level to FATAL so that expected refusals stay out
// of the log. TearDown also runs with q_ null, after a test that destroyed the queue itself.
class MsgQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        vamo_p2p_log_set_level(VAMO_P2P_LOG_FATAL);
        q_ = vamo_p2p_msg_create();
    }
    void TearDown() override
    {
        vamo_p2p_msg_destroy(q_);
        vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    }
    vamo_p2p_msg_queue *q_ = nullptr;
};

TEST_F(MsgQueue, LengthLimit)
{
    std::vector<char> big(VAMO_P2P_MSG_MAX_LEN + 1, 'a');
    // A message over the limit returns 0 and is dropped, unlike a push to a closed queue, which
    // returns -1.
    EXPECT_EQ(vamo_p2p_msg_push(q_, 1, big.data(), VAMO_P2P_MSG_MAX_LEN + 1), 0);
    EXPECT_EQ(vamo_p2p_msg_size(q_), 0);
    EXPECT_EQ(vamo_p2p_msg_push(q_, 1, big.data(), VAMO_P2P_MSG_MAX_LEN), VAMO_P2P_MSG_MAX_LEN);
    EXPECT_EQ(vamo_p2p_msg_size(q_), VAMO_P2P_MSG_MAX_LEN);
}

TEST_F(MsgQueue, MessagesPopWholeNeverCut)
{
    std::string text(100, 's');
    text[99] = 'e';
    ASSERT_EQ(vamo_p2p_msg_push(q_, 7, text.data(), 100), 100);
    ASSERT_EQ(vamo_p2p_msg_push(q_, 8, "next", 4), 4);
    char buf[128];
    int32_t type = 0;
    // len goes in as the buffer's capacity and comes out as the message's length.
    int len = 40;
    // Too small a buffer: nothing is taken and the caller learns the size it needs.
    EXPECT_EQ(vamo_p2p_msg_try_pop(q_, &type, buf, &len), VAMO_P2P_MSG_TOO_LONG);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(vamo_p2p_msg_size(q_), 104);
    // The refused call left 100 in len. Without this reset the next call would take that for the
    // capacity and succeed.
    len = 40;
    EXPECT_EQ(vamo_p2p_msg_pop(q_, &type, buf, &len), VAMO_P2P_MSG_TOO_LONG);
    len = sizeof buf;
    EXPECT_EQ(vamo_p2p_msg_pop(q_, &type, buf, &len), 100);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::string(buf, 100), text);
    len = sizeof buf;
    EXPECT_EQ(vamo_p2p_msg_try_pop(q_, &type, buf, &len), 4);
    EXPECT_EQ(type, 8);
    len = sizeof buf;
    EXPECT_EQ(vamo_p2p_msg_try_pop(q_, &type, buf, &len), 0);
    // Running out of time looks like an empty queue: the result is 0, not an error.
    EXPECT_EQ(vamo_p2p_msg_pop_timed(q_, &type, buf, &len, 5), 0);
    EXPECT_EQ(len, 0);
}

TEST_F(MsgQueue, CloseWakesBlockedReadersAndRefusesEverything)
{
    // Starts at a value pop does not return here, so a -1 must have come from the reader.
    std::array<int, 2> results{99, 99};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; i++)
        readers.emplace_back([&, i] {
            char buf[8];
            int len = sizeof buf;
            results[static_cast<size_t>(i)] = vamo_p2p_msg_pop(q_, nullptr, buf, &len);
        });
    // Nothing waits for the readers to block first. One that reaches pop only after the close must
    // get -1 as well, so both orders pass.
    vamo_p2p_msg_close(q_);
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -1);
    char buf[8];
    int len = sizeof buf;
    EXPECT_EQ(vamo_p2p_msg_push(q_, 1, "x", 1), -1);
    EXPECT_EQ(vamo_p2p_msg_try_pop(q_, nullptr, buf, &len), -1);
    EXPECT_EQ(vamo_p2p_msg_pop_timed(q_, nullptr, buf, &len, 5), -1);
    p2p_qlink head;
    EXPECT_EQ(vamo_p2p_msg_take_all(q_, &head, nullptr), -1);
}

TEST_F(MsgQueue, ClosedQueueWithMessagesReportsClosed)
{
    vamo_p2p_msg_push(q_, 1, "left", 4);
    vamo_p2p_msg_close(q_);
    char buf[8];
    int len = sizeof buf;
    // Closing takes precedence over content: the 4 bytes are still queued but can no longer be
    // popped.
    EXPECT_EQ(vamo_p2p_msg_pop(q_, nullptr, buf, &len), -1);
    // The fixture's FATAL level would hide the line that destroy writes about the leftover bytes.
    vamo_p2p_log_set_level(VAMO_P2P_LOG_ERROR);
    vamo_p2p_log_set_quiet(0);
    ::testing::internal::CaptureStderr();
    vamo_p2p_msg_destroy(q_);
    // Keeps TearDown from destroying the queue a second time.
    q_ = nullptr;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("destroy msg, remain size = 4\n"), std::string::npos);
}

TEST_F(MsgQueue, TakeAllAndJson)
{
    vamo_p2p_msg_push(q_, 1, "ab", 2);
    ASSERT_GT(vamo_p2p_msg_push_json(q_, 5, "ice", "pair %d up", 3), 0);
    p2p_qlink head;
    int bytes = 0;
    // The nodes move to the caller's list, so the queue is empty at once and the caller has to
    // free each of them.
    ASSERT_EQ(vamo_p2p_msg_take_all(q_, &head, &bytes), 0);
    EXPECT_EQ(vamo_p2p_msg_size(q_), 0);
    int count = 0;
    while (!p2p_q_empty(&head)) {
        auto *n = P2P_Q_DATA(head.next, vamo_p2p_msg_node, link);
        // Unlinks the node while it still exists; freeing it first would leave the list pointing
        // into freed memory.
        p2p_q_remove(&n->link);
        // Subtracting each length from the reported total must end at exactly 0.
        bytes -= n->len;
        if (n->type == 5) {
            // Copies by length, since cJSON_Parse needs a terminated text.
            std::string text(reinterpret_cast<char *>(n->data), static_cast<size_t>(n->len));
            cJSON *j = cJSON_Parse(text.c_str());
            ASSERT_NE(j, nullptr) << text;
            EXPECT_STREQ(cJSON_GetObjectItem(j, "type")->valuestring, "ice");
            EXPECT_STREQ(cJSON_GetObjectItem(j, "context")->valuestring, "pair 3 up");
            std::string t = cJSON_GetObjectItem(j, "time")->valuestring;
            // The time differs from run to run, so only its length of 19 characters is checked.
            EXPECT_EQ(t.size(), 8u + 1 + 9 + 1) << t;
            cJSON_Delete(j);
        }
        vamo_p2p_msg_node_free(n);
        count++;
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes, 0);
}

TEST(CircleBuffer, PiecesWrapAndTotalsAdd)
{
    circle_buffer *cb = circle_buffer_create(8);
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t *p1, *p2;
    size_t n1, n2;
    EXPECT_EQ(circle_buffer_push_back(cb, data, 0, &p1, &n1, &p2, &n2), 0);
    // A push stores what fits and reports it: 8 of 10 bytes here.
    EXPECT_EQ(circle_buffer_push_back(cb, data, 10, &p1, &n1, &p2, &n2), 8);
    EXPECT_EQ(n1, 8u);
    EXPECT_EQ(n2, 0u);
    uint8_t out[10];
    EXPECT_EQ(circle_buffer_pop_front(cb, out, 5), 5);
    EXPECT_EQ(out[4], 5);
    EXPECT_EQ(circle_buffer_pop_front(cb, nullptr, 1), 1);  // discarded
    // The first push ended at the buffer's end, so writing resumes at index 0 and these 4 bytes
    // fit in one piece.
    EXPECT_EQ(circle_buffer_push_back(cb, data, 4, &p1, &n1, &p2, &n2), 4);
    EXPECT_EQ(n1, 4u);
    EXPECT_EQ(circle_buffer_push_back(cb, data + 4, 3, &p1, &n1, &p2, &n2), 2);  // full
    circle_buffer_pop_front(cb, out, 5);
    // Now read at 3, write at 6: a push of 4 runs to the end and wraps.
    EXPECT_EQ(circle_buffer_push_back(cb, data, 4, &p1, &n1, &p2, &n2), 4);
    EXPECT_EQ(n1, 2u);
    EXPECT_EQ(n2, 2u);
    EXPECT_EQ(p1[0], 1);
    EXPECT_EQ(p2[0], 3);
    circle_buffer_peek(cb, &p1, &n1, &p2, &n2);
    EXPECT_EQ(n1 + n2, circle_buffer_size(cb));
    EXPECT_EQ(circle_buffer_size(cb) + circle_buffer_space(cb), 8u);
    // Only bytes really stored or removed count: 8 + 4 + 2 + 4 = 18 in, and 5 + 1 + 5 = 11 out
    // including the discarded one. The difference is the 7 bytes still held.
    EXPECT_EQ(circle_buffer_total_pushed(cb), 18u);
    EXPECT_EQ(circle_buffer_total_popped(cb), 11u);
    EXPECT_EQ(circle_buffer_pop_front(cb, out, 10), 7);
    // 4, 5 and 6 were left at indexes 3 to 5; then come 1 and 2 from the end and 3 and 4 from the
    // start.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3, 4}));
    circle_buffer_close(cb);
    EXPECT_EQ(circle_buffer_is_closed(cb), -1);
    EXPECT_EQ(circle_buffer_push_back(cb, data, 1, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(circle_buffer_pop_front(cb, out, 1), -1);
    circle_buffer_destroy(cb);
}

TEST(TextHelpers, HexCaseAndLiterals)
{
    const uint8_t bytes[] = {0x00, 0xab, 0x7f};
    char out[16];
    EXPECT_EQ(vamo_p2p_misc_bin_to_hex(out, sizeof out, bytes, 3, ':'), 0);
    EXPECT_STREQ(out, "00:ab:7f");
    EXPECT_EQ(vamo_p2p_misc_bin_to_hex(out, sizeof out, bytes, 3, 0), 0);
    EXPECT_STREQ(out, "00ab7f");
    // Three bytes with separators make 6 digits and 2 colons, and the terminator brings that to 9,
    // so a size of 8 fails and 9 is just enough.
    EXPECT_EQ(vamo_p2p_misc_bin_to_hex(out, 8, bytes, 3, ':'), -1);
    EXPECT_EQ(vamo_p2p_misc_bin_to_hex(out, 9, bytes, 3, ':'), 0);
    // A character that is no hex digit also gives 0, so the result alone cannot tell 'g' from '0'.
    for (auto [c, v] : std::vector<std::pair<char, int>>{{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', 0}, {':', 0}})
        EXPECT_EQ(vamo_p2p_misc_hex_value(c), v) << c;
    EXPECT_EQ(vamo_p2p_misc_strncasecmp("ABCx", "abcy", 3), 0);
    EXPECT_LT(vamo_p2p_misc_strncasecmp("abc", "abd", 3), 0);
    // The comparison ends at the terminator even when the length allows more.
    EXPECT_EQ(vamo_p2p_misc_strncasecmp("ab", "AB", 10), 0);
    struct lit {
        const char *text;
        int v4, v6;
    };
    for (lit l : {lit{"192.168.1.1", 1, 0}, lit{"::1", 0, 1}, lit{"fe80::1", 0, 1}, lit{"example.com", 0, 0},
                  lit{"1.2.3", 0, 0}, lit{"", 0, 0}}) {
        EXPECT_EQ(vamo_p2p_misc_is_ipv4(l.text, strlen(l.text)), l.v4) << l.text;
        EXPECT_EQ(vamo_p2p_misc_is_ipv6(l.text, strlen(l.text)), l.v6) << l.text;
        EXPECT_EQ(vamo_p2p_misc_is_ip(l.text, strlen(l.text)), l.v4 | l.v6) << l.text;
    }
    // Only the given length counts.
    EXPECT_EQ(vamo_p2p_misc_is_ipv4("10.0.0.1junk", 8), 1);
    // Longer than any address text, so it has to be refused rather than cut to fit.
    std::string longer(100, '1');
    EXPECT_EQ(vamo_p2p_misc_is_ip(longer.c_str(), longer.size()), 0);
    std::vector<uint8_t> many(400, 0x5a);
    EXPECT_EQ(vamo_p2p_misc_log_hex("p", many.data(), 100), 0);
    EXPECT_EQ(vamo_p2p_misc_log_hex("p", many.data(), many.size()), -1);
}

TEST(AddressScope, FamiliesAndRanges)
{
    struct row {
        const char *addr;
        int scope;
    };
    // Pairs at the borders fix the ranges: febf::1 still counts as link-local (2) while fec0::1
    // falls to 4, and all of 127.x.x.x and 0.x.x.x share the code of their best known address.
    const row rows[] = {
        {"127.0.0.1", 1}, {"127.255.0.9", 1}, {"169.254.3.4", 2}, {"0.0.0.0", 3}, {"0.1.2.3", 3},
        {"192.168.1.10", 4}, {"::1", 1}, {"fe80::1", 2}, {"febf::1", 2}, {"fec0::1", 4}, {"::", 3},
        {"2001:db8::1", 4},
    };
    for (const row &r : rows) {
        // Large enough for either family; a colon in the text tells which one to fill in.
        sockaddr_storage ss{};
        if (strchr(r.addr, ':')) {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            s6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, r.addr, &s6->sin6_addr), 1);
        } else {
            auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
            s4->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, r.addr, &s4->sin_addr), 1);
        }
        EXPECT_EQ(vamo_p2p_misc_addr_scope(reinterpret_cast<sockaddr *>(&ss)), r.scope) << r.addr;
    }
    bool v4 = true, v6 = true;
    // The flags depend on the machine running the test, so only the return value is checked.
    EXPECT_EQ(vamo_p2p_misc_check_ip_support(&v4, &v6), 0);
}

using ClockTest = BoardTest;
// Pins the border of the timeout: 499 ms after the start it has not elapsed, at exactly 500 ms it
// has. The exact figures need a clock that moves only when the test advances it.
TEST_F(ClockTest, TimeoutFollowsTheBoardClock)
{
    manual_clock();
    uint64_t start = vamo_p2p_misc_now_ms();
    EXPECT_FALSE(vamo_p2p_misc_timeout_elapsed(start, 500));
    board_clock_advance_ms(499);
    EXPECT_FALSE(vamo_p2p_misc_timeout_elapsed(start, 500));
    board_clock_advance_ms(1);
    EXPECT_TRUE(vamo_p2p_misc_timeout_elapsed(start, 500));
    EXPECT_EQ(vamo_p2p_misc_now_ms() - start, 500u);
}

// Chi-square statistic of counts against a uniform expectation.
double chi_square(const std::vector<int> &counts, int total)
{
    // The expected count per cell, for example 255000 / 255 = 1000 for the bytes and 124000 / 62 =
    // 2000 for the texts.
    double expect = static_cast<double>(total) / static_cast<double>(counts.size());
    double chi = 0;
    for (int c : counts)
        chi += (c - expect) * (c - expect) / expect;
    return chi;
}

TEST(Random, BytesAreUniformOverZeroTo254)
{
    constexpr int k_total = 255 * 1000;
    std::vector<uint8_t> buf(k_total);
    ASSERT_EQ(vamo_p2p_misc_random_bytes(buf.data(), buf.size()), 0);
    std::vector<int> counts(256);
    for (uint8_t b : buf)
        counts[b]++;
    EXPECT_EQ(counts[255], 0);  // the top value never comes
    // The empty cell has to go before the statistic. Left in, it alone would add about 996 and
    // break the limit of 400.
    counts.pop_back();
    // 254 degrees of freedom: 400 is far beyond any honest generator's spread.
    EXPECT_LT(chi_square(counts, k_total), 400.0);
    std::vector<uint8_t> other(16);
    vamo_p2p_misc_random_bytes(other.data(), other.size());
    // Two draws must differ, which catches a generator that restarts from the same state on each
    // call.
    EXPECT_NE(std::vector<uint8_t>(buf.begin(), buf.begin() + 16), other);
}

TEST(Random, TextsUseTheirAlphabetEvenly)
{
    constexpr int k_total = 62 * 2000;
    // The size passed includes the terminator, so one byte more than the characters wanted is
    // needed.
    std::string s(k_total + 1, '\0');
    ASSERT_EQ(vamo_p2p_misc_random_string(s.data(), s.size()), 0);
    EXPECT_EQ(s[k_total], '\0');
    std::vector<int> counts(62);
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < k_total; i++) {
        size_t at = alphabet.find(s[static_cast<size_t>(i)]);
        // Must stop the test here, because a failed find would be used as an index on the next
        // line.
        ASSERT_NE(at, std::string::npos);
        counts[at]++;
    }
    EXPECT_LT(chi_square(counts, k_total), 130.0);  // 61 degrees of freedom
    char digits[20];
    ASSERT_EQ(vamo_p2p_misc_random_digits(digits, sizeof digits), 0);
    EXPECT_EQ(strlen(digits), 19u);
    // strspn counts the leading digits, so 19 means that the whole text is digits.
    EXPECT_EQ(strspn(digits, "0123456789"), 19u);
    char ufrag[5];
    vamo_p2p_misc_random_string(ufrag, sizeof ufrag);
    EXPECT_EQ(strlen(ufrag), 4u);
}

class DtlsIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("p2p-dtls-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        vamo_p2p_log_set_level(VAMO_P2P_LOG_INFO);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Returns what openssl printed, with stderr merged in so that its errors show up in a failed
    // check. The exit status is dropped, so callers judge by the text alone.
    std::string run(const std::string &args)
    {
        std::string cmd = "openssl " + args + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        return out;
    }
    std::filesystem::path dir_;
};

TEST_F(DtlsIdentity, KeyAndSelfSignedCertificateReadByOpenssl)
{
    char key[8192];
    size_t key_len = sizeof key;
    ASSERT_EQ(vamo_p2p_misc_gen_pkey(key, &key_len), 0);
    // The length goes in as capacity and comes out counting the terminator. It is passed on that
    // way because mbedtls expects the terminator to be counted when it parses PEM.
    EXPECT_EQ(key_len, strlen(key) + 1);
    char cert[8192];
    size_t cert_len = sizeof cert;
    ASSERT_EQ(vamo_p2p_misc_gen_cert(key, key_len, cert, &cert_len), 0);
    EXPECT_EQ(cert_len, strlen(cert) + 1);
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // openssl opens it.
    std::ofstream(dir_ / "key.pem") << key;
    std::ofstream(dir_ / "cert.pem") << cert;
    std::string key_text = run("pkey -in " + (dir_ / "key.pem").string() + " -noout -text");
    EXPECT_NE(key_text.find("prime256v1"), std::string::npos) << key_text;

    std::string text = run("x509 -in " + (dir_ / "cert.pem").string() + " -noout -text");
    // These strings follow openssl's printed layout, spaces included.
    for (const char *want : {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "CN = Cert",
                             "O = WebRTC", "C = US", "Not Before: Jan  1 00:00:00 2018 GMT",
                             "Not After : Dec 31 23:59:59 2035 GMT", "prime256v1"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    // Issuer equals subject, and the certificate verifies against its own key.
    std::string verify = run("verify -CAfile " + (dir_ / "cert.pem").string() + " " + (dir_ / "cert.pem").string());
    EXPECT_NE(verify.find("OK"), std::string::npos) << verify;
    std::string serial = run("x509 -in " + (dir_ / "cert.pem").string() + " -noout -serial");
    ASSERT_EQ(serial.rfind("serial=", 0), 0u) << serial;
    // Skips the 7 characters of "serial=" and reads the rest as hex. strtoull returns its maximum,
    // about 1.8e19, for a longer number, so that fails the limit below too.
    unsigned long long sn = strtoull(serial.c_str() + 7, nullptr, 16);
    EXPECT_LT(sn, 10000000000000000000ULL);  // 19 decimal digits

    struct row {
        const char *ours;
        const char *openssl;
    };
    for (row r : {row{"sha-256", "-sha256"}, row{"sha-1", "-sha1"}, row{"sha-512", "-sha512"}}) {
        char fp[256];
        ASSERT_EQ(vamo_p2p_misc_cert_fingerprint(r.ours, cert, cert_len, fp, sizeof fp), 0);
        std::string theirs = run("x509 -in " + (dir_ / "cert.pem").string() + " -noout -fingerprint " + r.openssl);
        // openssl prints a label, '=' and upper-case hex pairs. Cutting the label and line end and
        // lowering the case brings it to the library's form, which puts its own digest name and a
        // space in front.
        std::string hex = theirs.substr(theirs.find('=') + 1);
        hex.erase(hex.find_last_not_of("\r\n") + 1);
        for (char &c : hex)
            c = static_cast<char>(tolower(c));
        EXPECT_EQ(std::string(fp), std::string(r.ours) + " " + hex);
    }
    char fp[256];
    // A sha-256 result needs 104 bytes: 8 for the name and space, 95 for the pairs and colons, 1
    // for the terminator.
    EXPECT_EQ(vamo_p2p_misc_cert_fingerprint("sha-256", cert, cert_len, fp, 20), -1);
    EXPECT_EQ(vamo_p2p_misc_cert_fingerprint("sha-256", "garbage", 8, fp, sizeof fp), -1);
}

TEST_F(DtlsIdentity, FailuresAreReportedWithTheirStep)
{
    vamo_p2p_log_set_quiet(0);
    char out[256];
    ::testing::internal::CaptureStderr();
    // "x" is no certificate either, yet the log names the digest, so an unknown digest is reported
    // ahead of a bad certificate.
    EXPECT_EQ(vamo_p2p_misc_cert_fingerprint("md5", "x", 2, out, sizeof out), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("calculate cert fingerprint: invalid md type\n"),
              std::string::npos);
    char key[16];
    size_t len = sizeof key;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vamo_p2p_misc_gen_pkey(key, &len), -1);  // PEM does not fit
    std::string text = ::testing::internal::GetCapturedStderr();
    // The step's line ends with its code: no newline of its own.
    size_t at = text.find(" failed\n  !  mbedtls_pk_write_key_pem returned -0x");
    ASSERT_NE(at, std::string::npos) << text;
    // Exactly four characters, the digits of the error code, may follow the prefix.
    EXPECT_EQ(text.size(), at + strlen(" failed\n  !  mbedtls_pk_write_key_pem returned -0x") + 4) << text;
    char cert[8192];
    // The failed key call had the use of len, so it is set to the new buffer's capacity.
    len = sizeof cert;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vamo_p2p_misc_gen_cert("not a key", 10, cert, &len), -1);
    text = ::testing::internal::GetCapturedStderr();
    at = text.find(" failed\n  !  mbedtls_pk_parse_key returned -0x");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(" - ", at), std::string::npos) << text;  // the error text follows
    EXPECT_NE(text.back(), '\n') << text;
}

}  // namespace
