// The "http" online-log sequence of the request layer.
#include "http_inf.h"
#include "log_seq.h"
#include "uni_error.h"
#include "uni_log.h"
#include "vamo_iot_api.h"

namespace {

constexpr const char *HTTP_LOG_SEQ_NAME = "http";
log_seq *g_http_seq = nullptr;  // written once at start-up

}  // namespace

int http_log_seq_init(void)
{
    if (g_http_seq)
        return OPRT_OK;
    int ret = create_log_seq(HTTP_LOG_SEQ_NAME, log_serv_handle_err_log_seq_cb, &g_http_seq);
    if (ret != OPRT_OK) {
        PR_ERR("create log seq <http> fail..%d", ret);
        g_http_seq = nullptr;
    }
    return ret;
}

log_seq *http_log_seq_get(void) { return g_http_seq; }

int http_log_seq_start(void) { return http_log_seq_init(); }
