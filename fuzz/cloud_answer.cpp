// The cloud API's answer to a signed request, as the device checks and decrypts it. The first
// byte picks the shape: the rest is the inner JSON, sent signed and encrypted with the device's
// secret key as the cloud does (bit 0 clear) or the outer JSON as it stands (bit 0 set), with
// a Content-Length (bit 1 clear) or in chunks (bit 1 set); with bit 2 set the rest is the whole
// HTTP answer.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud_core.h"
#include "cloud_server.h"
#include "iot_httpc.h"

namespace {

constexpr uint32_t ANSWER_TIME = 1700000000;
constexpr size_t CHUNK = 7;

std::string chunked(const std::string &body)
{
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    for (size_t at = 0; at < body.size(); at += CHUNK) {
        std::string part = body.substr(at, CHUNK);
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::core_once();
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string answer;
    if (mode & 4) {
        answer = rest;
    } else {
        std::string body = mode & 1 ? rest : fuzz::signed_answer(rest, ANSWER_TIME, fuzz::SEC_KEY);
        answer = mode & 2 ? chunked(body) : fuzz::http_ok(body);
    }
    fuzz::cloud_server &server = fuzz::cloud_server::get();
    server.serve({answer});
    std::string url = server.url("/d.json");
    cJSON *result = nullptr;
    int ret = __iot_common_post(url.c_str(), "vamo.device.fuzz", "1.0", "uuid0001", fuzz::SEC_KEY, fuzz::DEV_ID,
                                nullptr, 0, nullptr, &result);
    if (ret == 0 && result) {
        char *text = cJSON_PrintUnformatted(result);
        cJSON_free(text);
    }
    cJSON_Delete(result);
    return 0;
}
