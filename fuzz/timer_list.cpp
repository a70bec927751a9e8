// The cloud's list of local timers as the device fetches it: the input holds NUL-separated
// results, the first answering the count request and the others the page requests, each sent
// as the cloud's signed answer. The list taken is stored, read back as at start-up and checked
// for due timers; then the whole input is read as a stored list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud_core.h"
#include "cloud_server.h"

// The refresh and the stored list's reader live in the timer module's unit; it is built in
// here so that they run in this thread, without the module's 15-second tick.
#include "timer_task.cpp"

namespace {

constexpr uint32_t ANSWER_TIME = 1699946970;  // a Tuesday, 07:29:30 UTC
constexpr int STEP = 4;

std::string answer(const std::string &result)
{
    std::string inner = "{\"success\":true,\"t\":" + std::to_string(ANSWER_TIME) + ",\"result\":" + result + "}";
    return fuzz::http_ok(fuzz::signed_answer(inner, ANSWER_TIME, fuzz::SEC_KEY));
}

void store(const std::string &text)
{
    wd_common_write(TIMER_KV_KEY, reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    static bool bound = (fuzz::cloud_fields_bind(fuzz::DEV_ID, fuzz::SEC_KEY), true);
    (void)bound;
    std::string in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> answers;
    for (size_t at = 0;;) {
        size_t end = in.find('\0', at);
        answers.push_back(answer(in.substr(at, end == std::string::npos ? std::string::npos : end - at)));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    fuzz::cloud_server::get().serve(answers);
    g_tt.step = STEP;
    g_tt.last_fetch = -1;  // whatever the cloud says is news
    refresh();
    reset_tasks();
    load_stored();
    check_due();
    reset_tasks();
    store(in);
    load_stored();
    reset_tasks();
    fuzz::cmmod_drain();
    return 0;
}
