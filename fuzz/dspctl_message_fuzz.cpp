/*
 * dspctl_message_fuzz - the voice DSP driver's control messages as the handset's audio reads
 * them, mixed with DTMF key presses that fill the digit queue the messages move on.
 * The driver is the host stand-in in a private device root; each message goes out through its
 * "raw" switch and is read by the control node's callback, as in the program.
 * Input: a run of chunks; a first byte with the top bit set is a key press (its low 7 bits),
 * otherwise it gives the length of a message (1 to 128 bytes) that follows.
 * Invariants: nothing reads or writes past a buffer (the sanitizers watch), and the digit
 * queue stays a NUL-ended text whatever the messages say.
 */
#include "audio/audio.h"
#include "audio/dsp.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "syscfg/syscfg.h"
#include "voicedsp/voicedsp.h"
#include "cipher_fuzz_quiet.h"   /* the audio logs every message on standard error */

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char        root[] = "/tmp/dspctl-fuzz-XXXXXX";
audio_owner owner;
unsigned    runs;

void setup(void)
{
    if (!mkdtemp(root))
        abort();
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    setenv("DEVICE_ROOT", root, 1);
    std::string dev = std::string(root) + "/dev";
    mkdir(dev.c_str(), 0755);
    close(open((dev + "/vpdspctl").c_str(), O_CREAT | O_WRONLY, 0644));
    close(open((dev + "/vpdsp").c_str(), O_CREAT | O_WRONLY, 0644));
    ptime_fake_install();
    app_init(0, nullptr, 0, "dspctl_fuzz");
    if (freopen("/dev/null", "w", stdout) == nullptr || open_audio(&owner) < 0)
        abort();                            /* stdout: the audio's progress lines */
    voicedsp_host_switch("dtmf-ms 0");      /* only the input's messages move the queue */
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!owner.audio)
        setup();
    audio *a = owner.audio;
    a->ops->stop_music(a);                  /* an empty queue */
    if (++runs % 1000 == 0)                 /* the stand-in's logs would grow without end */
        unlink((std::string(root) + "/var/vpdsp/ctl.log").c_str());
    size_t i = 0;
    while (i < size) {
        uint8_t b = data[i++];
        if (b & 0x80) {
            a->ops->play_dtmf(a, b & 0x7f);
        } else {
            size_t len = (size_t)(b % 128) + 1;
            if (len > size - i)
                len = size - i;
            if (len == 0)
                break;
            std::string line = "raw";
            char hex[4];
            for (size_t k = 0; k < len; k++) {
                snprintf(hex, sizeof hex, " %02x", data[i + k]);
                line += hex;
            }
            i += len;
            voicedsp_host_switch(line);
            dspctl_callback(a, EVLOOP_READABLE, a->ctl_fd);
        }
        if (memchr(a->dtmf_queue, 0, sizeof a->dtmf_queue) == nullptr)
            abort();
    }
    return 0;
}
