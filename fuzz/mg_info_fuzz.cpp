/*
 * mg_info_fuzz - the gateway's replies as voxua decodes them: a gateway description, a
 * channel info and a device, from any bytes.  A decoder must stay inside the length it is
 * given, report no more than it consumed, keep its counts within the capacity, and leave a
 * record that its free releases whole, whether it succeeded or not.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "phone/media/mg_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    /* An exact-size copy, so reading one byte past the given length is caught. */
    std::vector<uint8_t> in(data + 1, data + size);
    size_t len = in.size();
    const uint8_t *p = len ? in.data() : nullptr;
    uint8_t empty = 0;
    if (!p)
        p = &empty;
    switch (data[0] % 3) {
    case 0: {
        media_gateway_info gw{};
        gw.count = MG_MAX_DEVICES;
        int n = decode_media_gateway_info(p, len, &gw);
        if (n > (int)len || gw.count < 0 || gw.count > MG_MAX_DEVICES)
            abort();
        for (int i = 0; i < gw.count; i++)
            if (gw.devices[i]->count < 0 || gw.devices[i]->count > MG_MAX_FORMATS)
                abort();
        media_gateway_info_free(&gw);
        break;
    }
    case 1: {
        channel_info info{};
        int n = decode_channel_info(p, len, &info);
        if (n > (int)len || (n > 0 && n != MG_CHANNEL_BYTES && n < MG_CHANNEL_FMT_BYTES))
            abort();
        uint8_t out[MG_CHANNEL_FMT_BYTES];
        if (n > 0 && encode_channel_info(&info, out, sizeof out) < 0)
            abort();                                   /* what was decoded encodes again */
        channel_info_free(&info);
        break;
    }
    default: {
        device_info dev{};
        dev.count = MG_MAX_FORMATS;
        int n = decode_device_info(p, len, &dev);
        if (n > (int)len || dev.count < 0 || dev.count > MG_MAX_FORMATS)
            abort();
        device_info_free(&dev);
        break;
    }
    }
    return 0;
}
