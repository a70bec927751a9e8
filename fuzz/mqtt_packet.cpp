// The MQTT packet decoder on any bytes the broker may send.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mqtt_coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint32_t avail = static_cast<uint32_t>(size);
    (void)mqtt_remaining_length_size(data, avail);
    (void)mqtt_remaining_length_decode(data, avail);
    (void)mqtt_packet_id_get(data, avail);
    const uint8_t *ref = nullptr;
    uint32_t len = 0;
    // The volatile read of the last byte makes a memory checker see a range that runs past the
    // input. The length test is needed because ref + len - 1 points before the range when len is
    // 0.
    if (mqtt_publish_topic_ref(data, avail, &ref, &len) == 0 && len > 0)
        (void)*static_cast<volatile const uint8_t *>(ref + len - 1);
    if (mqtt_publish_payload_ref(data, avail, &ref, &len) == 0 && len > 0)
        (void)*static_cast<volatile const uint8_t *>(ref + len - 1);
    // On the heap and just 64 bytes, so longer topics and payloads meet the copy's capacity limit.
    std::vector<uint8_t> buf(64);
    (void)mqtt_publish_topic_copy(data, avail, buf.data(), static_cast<uint32_t>(buf.size()));
    (void)mqtt_publish_payload_copy(data, avail, buf.data(), static_cast<uint32_t>(buf.size()));
    return 0;
}
