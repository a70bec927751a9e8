// placeholder so the library has a source until the device core lands
namespace { [[maybe_unused]] int vamo_iot_sdk_unused; }
