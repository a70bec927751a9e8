// The recorder the doubles of the MQTT session's neighbours write into (mqc_doubles.h).
#include "mqc_doubles.h"

namespace mqc_doubles {
record_t &rec()
{
    static record_t *r = new record_t;  // client threads may outlive a test
    return *r;
}
void add(const std::string &call)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().calls.push_back(call);
}
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().calls;
}
int permit(void) { return rec().permit; }
void on_nw_status(int status)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().statuses.push_back(status);
}
}  // namespace mqc_doubles
