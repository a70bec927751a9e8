// Relay frame codec: items are laid out big-endian with zero padding; signatures are
// HMAC-SHA-256 over the frame up to and including the signature item's own header.
#include "vamo_p2p/vamo_tlv.h"

#include <cstdlib>
#include <cstring>

#include "vamo_p2p/vamo_p2p_log.h"

namespace {

// Encodes and decodes frames made of a 4-byte header and padded items, with or without a closing
// signature. For sending, a root is filled through vamo_tlv_add and handed to an encode function,
// which writes at *offset and moves it on. For receiving, a decode function fills the root with
// items that point into the input buffer. Neither direction copies values into the root, so the
// memory behind them must outlive its use. Both signed paths meet in vamo_tlv_sign, which needs
// the root's HMAC context and key.
void put_u16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get_u16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Length 5 gives 4 - 1 = 3; length 8 gives 4 - 0 = 4, which the outer % 4 turns into 0.
uint8_t padding_of(size_t len) { return static_cast<uint8_t>((4 - len % 4) % 4); }

size_t items_size(const root_tlv_t *root)
{
    size_t total = 0;
    for (int i = 0; i < root->count; i++)
        total += VAMO_TLV_HEADER_SIZE + root->items[i].length + root->items[i].padding;
    return total;
}

void write_value(const tlv_item_t *item, uint8_t *p)
{
    if (item->kind == VAMO_TLV_U16) {
        uint16_t v;
        memcpy(&v, item->value, sizeof(v));
        put_u16(p, v);
    } else if (item->kind == VAMO_TLV_U32) {
        uint32_t v;
        memcpy(&v, item->value, sizeof(v));
        put_u16(p, static_cast<uint16_t>(v >> 16));
        put_u16(p + 2, static_cast<uint16_t>(v));
    } else if (item->length > 0) {
        memcpy(p, item->value, item->length);
    }
}

// Writes header and items; the frame length field is left for the caller.
int encode_body(root_tlv_t *root, uint8_t *buf, size_t buf_size, size_t *offset, size_t extra)
{
    size_t body = items_size(root);
    // The offset test comes first because buf_size - *offset would wrap for a larger offset. The
    // 0xFFFF limit keeps body + extra within the 16-bit length field.
    if (!buf || !offset || *offset > buf_size ||
        buf_size - *offset < VAMO_TLV_HEADER_SIZE + body + extra || body + extra > 0xFFFF)
        return -1;
    uint8_t *p = buf + *offset;
    put_u16(p, root->type);
    size_t at = VAMO_TLV_HEADER_SIZE;
    for (int i = 0; i < root->count; i++) {
        const tlv_item_t *item = &root->items[i];
        put_u16(p + at, item->type);
        put_u16(p + at + 2, item->length);
        write_value(item, p + at + 4);
        at += VAMO_TLV_HEADER_SIZE + item->length + item->padding;
    }
    // The length counts extra, but the offset does not move over it: with an 8-byte body and an
    // extra of 36, length is 44 while *offset advances by 12, to where the caller puts its
    // trailing item.
    root->length = static_cast<uint16_t>(body + extra);
    *offset += at;
    return 0;
}

// Reads item headers from offset 4; stops at a signature item when stop_at_sig is set and
// reports its position in *sig_at (0 when none was found).
int decode_items(root_tlv_t *root, const uint8_t *buf, size_t len, bool stop_at_sig,
                 size_t *sig_at)
{
    root->count = 0;
    size_t at = VAMO_TLV_HEADER_SIZE;
    size_t end = VAMO_TLV_HEADER_SIZE + root->length;
    // Bounds the loop by what was received, so a length field that is too large cannot lead reads
    // past buf.
    if (end > len)
        end = len;
    while (at < end) {
        if (end - at < VAMO_TLV_HEADER_SIZE)
            return -1;
        uint16_t type = get_u16(buf + at);
        uint16_t length = get_u16(buf + at + 2);
        // The signature item is not stored, and its own length is left for the caller to check.
        // Its position is at least 4, so 0 can stand for not found.
        if (stop_at_sig && type == VAMO_TLV_ITEM_SIGNATURE) {
            *sig_at = at;
            return 0;
        }
        uint8_t pad = padding_of(length);
        if (end - at - VAMO_TLV_HEADER_SIZE < static_cast<size_t>(length) + pad ||
            root->count >= VAMO_TLV_MAX_ITEMS)
            return -1;
        tlv_item_t *item = &root->items[root->count++];
        item->type = type;
        item->length = length;
        item->value = buf + at + VAMO_TLV_HEADER_SIZE;
        // The wire carries no kind, so numbers stay big-endian bytes for the reader to convert.
        item->kind = VAMO_TLV_BYTES;
        item->padding = pad;
        at += VAMO_TLV_HEADER_SIZE + length + pad;
    }
    return 0;
}

}  // namespace

// calloc leaves count at 0, ready for vamo_tlv_add. The root borrows hmac and key, and
// vamo_tlv_root_free releases only the root. The caller must have set the context up for HMAC
// before anything is signed.
root_tlv_t *vamo_tlv_root_create(uint16_t type, mbedtls_md_context_t *hmac,
                                 const mbedtls_md_info_t *digest, const uint8_t *key,
                                 size_t key_len)
{
    root_tlv_t *root = static_cast<root_tlv_t *>(calloc(1, sizeof(root_tlv_t)));
    if (!root) {
        P2P_LOGE("zmalloc root_tlv_t failed\n");
        return nullptr;
    }
    root->type = type;
    root->hmac = hmac;
    root->digest = digest;
    root->key = key;
    root->key_len = key_len;
    return root;
}

void vamo_tlv_root_free(root_tlv_t *root) { free(root); }

int vamo_tlv_add(root_tlv_t *root, uint16_t type, uint16_t length, const void *value, int kind)
{
    if (!root || root->count >= VAMO_TLV_MAX_ITEMS || (length > 0 && !value))
        return -1;
    // Number kinds override the passed length so that it matches what write_value emits: a U16
    // takes 2 bytes plus 2 of padding.
    if (kind == VAMO_TLV_U16)
        length = 2;
    else if (kind == VAMO_TLV_U32)
        length = 4;
    tlv_item_t *item = &root->items[root->count++];
    item->type = type;
    item->length = length;
    item->value = static_cast<const uint8_t *>(value);
    item->kind = kind;
    item->padding = padding_of(length);
    return 0;
}

int vamo_tlv_encode(root_tlv_t *root, uint8_t *buf, size_t buf_size, size_t *offset)
{
    if (!root)
        return -1;
    size_t start = offset ? *offset : 0;
    if (encode_body(root, buf, buf_size, offset, 0) != 0)
        return -1;
    put_u16(buf + start + 2, root->length);
    return 0;
}

// Each call restarts the HMAC with the key, so one context can serve many frames in turn. out
// needs room for a whole digest.
int vamo_tlv_sign(root_tlv_t *root, const uint8_t *bytes, size_t len, uint8_t *out)
{
    int ret = mbedtls_md_hmac_starts(root->hmac, root->key, root->key_len);
    if (ret != 0) {
        P2P_LOGE("sign hmac start failed: %d\n", ret);
        return -1;
    }
    ret = mbedtls_md_hmac_update(root->hmac, bytes, len);
    if (ret != 0) {
        P2P_LOGE("sign hmac update failed: %d\n", ret);
        return -1;
    }
    ret = mbedtls_md_hmac_finish(root->hmac, out);
    if (ret != 0) {
        P2P_LOGE("sign hmac finish failed: %d\n", ret);
        return -1;
    }
    return 0;
}

int vamo_tlv_encode_signed(root_tlv_t *root, uint8_t *buf, size_t buf_size, size_t *offset)
{
    if (!root || !root->hmac || !offset)
        return -1;
    size_t start = *offset;
    size_t sig_item = VAMO_TLV_HEADER_SIZE + VAMO_TLV_SIG_SIZE;
    if (encode_body(root, buf, buf_size, offset, sig_item) != 0)
        return -1;
    uint8_t *frame = buf + start;
    put_u16(frame + 2, root->length);
    uint8_t *sig = buf + *offset;
    put_u16(sig, VAMO_TLV_ITEM_SIGNATURE);
    put_u16(sig + 2, static_cast<uint16_t>(VAMO_TLV_SIG_SIZE));
    // *offset still points at the signature item here. An 8-byte body puts that item at 12, so 12
    // + 4 = 16 bytes are signed, the finished length field among them.
    size_t signed_len = *offset - start + VAMO_TLV_HEADER_SIZE;
    if (vamo_tlv_sign(root, frame, signed_len, sig + VAMO_TLV_HEADER_SIZE) != 0) {
        P2P_LOGE("calculate sig failed\n");
        return -1;
    }
    *offset += sig_item;
    return 0;
}

void vamo_tlv_peek_header(const uint8_t *buf, uint16_t *type, uint16_t *length)
{
    *type = get_u16(buf);
    *length = get_u16(buf + 2);
}

void vamo_tlv_put_header(uint16_t type, uint8_t *buf, size_t *offset)
{
    put_u16(buf + *offset, type);
    put_u16(buf + *offset + 2, 0);
    *offset += VAMO_TLV_HEADER_SIZE;
}

int vamo_tlv_decode(root_tlv_t *root, const uint8_t *buf, size_t len)
{
    if (!root || !buf || len < VAMO_TLV_HEADER_SIZE) {
        P2P_LOGE("not enough for root TL (4 bytes)\n");
        return -1;
    }
    vamo_tlv_peek_header(buf, &root->type, &root->length);
    size_t unused = 0;
    return decode_items(root, buf, len, false, &unused);
}

// Items are collected only up to the signature, so nothing placed after it reaches root. On -1,
// root may already hold a type, length and items that did not pass the check.
int vamo_tlv_decode_verified(root_tlv_t *root, const uint8_t *buf, size_t len)
{
    if (!root || !buf || len < VAMO_TLV_HEADER_SIZE) {
        P2P_LOGE("not enough for root TL (4 bytes)\n");
        return -1;
    }
    vamo_tlv_peek_header(buf, &root->type, &root->length);
    if (len == VAMO_TLV_HEADER_SIZE)
        return 0;
    size_t sig_at = 0;
    if (decode_items(root, buf, len, true, &sig_at) != 0 || sig_at == 0) {
        P2P_LOGE("verify sig failed\n");
        return -1;
    }
    size_t end = VAMO_TLV_HEADER_SIZE + root->length;
    if (end > len)
        end = len;
    const uint8_t *sig = buf + sig_at;
    // decode_items stopped without looking at the signature's length, so its size and its full
    // presence before end are checked here, before the compare reads it.
    if (get_u16(sig + 2) != VAMO_TLV_SIG_SIZE ||
        end - sig_at < VAMO_TLV_HEADER_SIZE + VAMO_TLV_SIG_SIZE) {
        P2P_LOGE("verify sig failed\n");
        return -1;
    }
    uint8_t expected[VAMO_TLV_SIG_SIZE];
    if (vamo_tlv_sign(root, buf, sig_at + VAMO_TLV_HEADER_SIZE, expected) != 0) {
        P2P_LOGE("calculate sig failed\n");
        P2P_LOGE("verify sig failed\n");
        return -1;
    }
    // Constant-time compare: the signature authenticates the frame.
    uint8_t diff = 0;
    for (size_t i = 0; i < VAMO_TLV_SIG_SIZE; i++)
        diff |= static_cast<uint8_t>(expected[i] ^ sig[VAMO_TLV_HEADER_SIZE + i]);
    if (diff != 0) {
        P2P_LOGE("sig not match\n");
        P2P_LOGE("verify sig failed\n");
        return -1;
    }
    return 0;
}

// With duplicate types the first item wins. The result points into root and lives no longer than
// it does.
const tlv_item_t *vamo_tlv_find(const root_tlv_t *root, uint16_t type)
{
    for (int i = 0; root && i < root->count; i++)
        if (root->items[i].type == type)
            return &root->items[i];
    return nullptr;
}
