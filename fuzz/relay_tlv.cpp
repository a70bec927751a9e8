// Frames from the relay server: the plain decoder of data frames and the signed decoder of
// handshake frames, then the lookups the session makes.
#include <mbedtls/md.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vamo_p2p/vamo_tlv.h"

namespace {

// 32 characters; sizeof counts the closing NUL too, so the call below passes sizeof(KEY) - 1.
const uint8_t KEY[] = "relay-frame-key-0123456789abcdef";

void read_items(const root_tlv_t *root)
{
    // An item may be absent or empty, and both are skipped. For the others, reading the last byte
    // checks that value and length still describe readable memory after the decode.
    for (uint16_t type : {VAMO_TLV_ITEM_KIND, VAMO_TLV_ITEM_IV, VAMO_TLV_ITEM_SESSION_ID, VAMO_TLV_ITEM_USERNAME,
                          VAMO_TLV_ITEM_PAYLOAD, VAMO_TLV_ITEM_SIGNATURE}) {
        const tlv_item_t *item = vamo_tlv_find(root, type);
        if (item && item->length > 0)
            (void)*static_cast<volatile const uint8_t *>(item->value + item->length - 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The peek is given no size, so the caller must make sure a whole header is there.
    if (size >= VAMO_TLV_HEADER_SIZE) {
        uint16_t type = 0, length = 0;
        vamo_tlv_peek_header(data, &type, &length);
    }
    root_tlv_t *plain = vamo_tlv_root_create(VAMO_TLV_TYPE_DATA, nullptr, nullptr, nullptr, 0);
    if (vamo_tlv_decode(plain, data, size) == 0)
        read_items(plain);
    vamo_tlv_root_free(plain);

    mbedtls_md_context_t hmac;
    mbedtls_md_init(&hmac);
    const mbedtls_md_info_t *digest = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // The last argument, 1, asks for HMAC buffers in the context; with 0 it could hash but not
    // sign.
    if (mbedtls_md_setup(&hmac, digest, 1) == 0) {
        root_tlv_t *signed_root =
            vamo_tlv_root_create(VAMO_TLV_TYPE_HANDSHAKE, &hmac, digest, KEY, sizeof(KEY) - 1);
        if (vamo_tlv_decode_verified(signed_root, data, size) == 0)
            read_items(signed_root);
        // The root was given a pointer to hmac, so it is freed before the context is.
        vamo_tlv_root_free(signed_root);
    }
    mbedtls_md_free(&hmac);
    return 0;
}
