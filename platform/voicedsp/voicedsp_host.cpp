/*
 * voicedsp_host - the voice DSP of a host: what the driver would be told and would answer,
 * kept as files a person and a test can read (voicedsp.h lists them and the switches).
 * The stand-in checks what the driver would refuse: a descriptor it did not open, a request of
 * another type or number, a malformed block or frame, a channel request on the control node.
 *
 * Sections: nodes; the control node; the voice node; messages and timers; switches.
 */
#include "voicedsp/voicedsp_host.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/devpath.h"
#include "base/ptime.h"
#include "evloop/evloop.h"
#include "standin/standin.h"

// Plays the voice DSP's driver on a host, behind the table of calls that voicedsp.cpp selects when
// a device root is set. Opening a node makes a socket pair: the caller holds one end, and timers
// and switches send messages or microphone frames into the other. Requests and frames from the
// caller are decoded straight from its memory, checked against the planned faults, applied to one
// shared state and logged. Digit reports and loopback frames come from event loop timers, so they
// flow only while the loop runs.
static constexpr const char *CTL_NODE   = "/dev/vpdspctl";
static constexpr const char *VOICE_NODE = "/dev/vpdsp";
static constexpr const char *CTL_LOG    = "/var/vpdsp/ctl.log";
static constexpr const char *VOICE_LOG  = "/var/vpdsp/voice.log";
static constexpr const char *VOICE_WAV  = "/var/vpdsp/voice.wav";
static constexpr const char *STATE_FILE = "/var/vpdsp/state";
static constexpr int  ACP_EN_PIN      = 34;
static constexpr int  DTMF_MS_DEFAULT = 100;   /* a digit's tone, then its 0xE6 */
// Twenty samples at 8 kHz last 2.5 ms, so one frame each 20 ms is an eighth of real speed.
static constexpr int  MIC_FRAME_MS    = 20;    /* the host's microphone is slower than a real one */
static constexpr int  WAV_HEADER      = 44;
static constexpr uint32_t CHANNEL_PLAY     = 0x10028;
static constexpr uint32_t CHANNEL_LOOPBACK = 0x80010028;
static constexpr uint32_t CHANNEL_STOP     = 0xff0000;

// VD_STOPPED must stay the zero value: a new node is zero-filled and has to start out stopped.
enum vd_channel { VD_STOPPED, VD_PLAY, VD_LOOPBACK };

// The table owns both descriptors from host_open until host_close, which closes the two together.
struct vd_node {
    int fd;                      /* the caller's end */
    int peer;                    /* the stand-in's end: what it writes here, the caller reads */
    int voice;                   /* 1 the voice node, 0 the control node */
    int channel;                 /* vd_channel, voice node only */
    uint8_t last_read[VOICEDSP_FRAME];
    int     has_read;            /* last_read holds the frame the caller read last */
};

// One state for the whole process: pins, faults, timers and the microphone's counters are shared
// by all open nodes, while channel and last_read belong to a single node.
struct vd_host {
    std::vector<vd_node>  nodes;
    std::map<int, int>    level;            /* pin -> level read back */
    int                   monitor = -1;     /* pin whose changes send 0xEF */
    int                   dtmf_ms = DTMF_MS_DEFAULT;
    std::deque<int64_t>   dtmf_due;         /* when each digit sounding ends */
    app_timer            *dtmf_timer = nullptr;
    app_timer            *mic_timer = nullptr;
    uint8_t               mic_seq = 0;
    uint16_t              mic_stamp = 0;
    standin_faults        faults;
    standin_fifo          fifo;
};

static int host_switch_line(const std::string &line);

// Runs during static initialisation and only fills in fields; the FIFO is first opened by
// host_open.
static vd_host vd = [] {
    vd_host h;
    h.level[ACP_EN_PIN] = 1;                /* ACP_EN idles high: the handset path */
    h.fifo = standin_fifo{ "/tmp/vpdsp.ctl", CTL_LOG, host_switch_line, -1, "", "" };
    return h;
}();

static int      host_open(const char *path, int flags);
static int      host_ioctl(int fd, unsigned long req, void *arg);
static ssize_t  host_read(int fd, void *buf, size_t len);
static ssize_t  host_write(int fd, const void *buf, size_t len);
static int      host_close(int fd);
static vd_node *node_of(int fd);
static int      refuse(const char *log, const std::string &text, int err);
static int      ctl_request(int num, void *arg, std::string *text, int *err);
static void     ctl_effects(int num, const void *arg);
static int      voice_request(vd_node *n, int num, void *arg);
static std::string frame_text(const uint8_t *f, int *err);
static void     wav_append(const uint8_t *samples, size_t len);
static void     save_state(void);
static void     send_msg(const uint8_t *msg, size_t len, const std::string &what);
static void     send_dtmf_done(int foreign);
static void     send_acp_en(int level);
static void     set_level(int pin, int level);
static int      dtmf_expired(void *unused);
static int      mic_tick(void *unused);
static void     arm(app_timer **t, app_timer_cb cb, int64_t in_ms);
static std::string hex(const uint8_t *p, size_t n);

const voicedsp_ops voicedsp_host_ops = {
    .open  = host_open,
    .ioctl = host_ioctl,
    .read  = host_read,
    .write = host_write,
    .close = host_close,
};

/* ---- nodes ---------------------------------------------------------------------------------- */

static int host_open(const char *path, int flags)
{
    // A null path becomes the empty string, which matches neither node, so the test below ends in
    // ENOENT before the path is used any further.
    std::string p = path ? path : "";
    int voice = p == VOICE_NODE;
    const char *log = voice ? VOICE_LOG : CTL_LOG;
    // Done before the node is checked, so the switches are set up even when the open itself is
    // then refused.
    standin_fifo_open(&vd.fifo);            /* best effort: the device works without switches */
    if ((!voice && p != CTL_NODE) || !standin_node_exists(path))
        return refuse(log, "open " + p, ENOENT);
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries: one send is one read, so a two-byte raw message
    // comes back as 2 and is not joined to the next one. A stream socket would run messages
    // together.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0)
        return refuse(log, "open " + p, errno);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);      /* the stand-in never waits for its caller */
    if (flags & O_NONBLOCK)
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
    // Zero-filled, so a voice node starts with its channel stopped and no frame to compare an echo
    // with.
    vd_node n{};
    n.fd = sv[0];
    n.peer = sv[1];
    n.voice = voice;
    vd.nodes.push_back(n);
    standin_log(log, "open " + p);
    return sv[0];
}

// The pointer leads into the vector: it holds only until a node is opened or closed, so look it up
// afresh in each call and don't store it.
static vd_node *node_of(int fd)
{
    for (vd_node &n : vd.nodes)
        if (n.fd == fd && fd >= 0)
            return &n;
    return nullptr;
}

static int refuse(const char *log, const std::string &text, int err)
{
    // Logging comes first because it may itself change errno; the caller must see err. The -1 lets
    // every call in the table return this result directly.
    standin_log(log, text + " -> error " + standin_errno_name(err));
    errno = err;
    return -1;
}

static int host_close(int fd)
{
    for (auto it = vd.nodes.begin(); it != vd.nodes.end(); ++it) {
        if (it->fd != fd)
            continue;
        // The log is chosen before the erase, which makes the iterator invalid.
        const char *log = it->voice ? VOICE_LOG : CTL_LOG;
        close(it->peer);
        close(it->fd);
        vd.nodes.erase(it);
        standin_log(log, "close");
        int ctl_left = 0;
        for (const vd_node &n : vd.nodes)
            ctl_left |= !n.voice;
        // Digits still sounding are dropped with the last control node; otherwise a node opened
        // later would get reports for digits it never asked for. The microphone's timer needs no
        // such step, since mic_tick stops re-arming once no node is in loopback.
        if (!ctl_left) {                    /* nobody left to report digits to */
            vd.dtmf_due.clear();
            stop_timer(vd.dtmf_timer);
        }
        save_state();
        return 0;
    }
    errno = EBADF;
    return -1;
}

static int host_ioctl(int fd, unsigned long req, void *arg)
{
    vd_node *n = node_of(fd);
    if (!n) {
        errno = EBADF;
        return -1;
    }
    const char *log = n->voice ? VOICE_LOG : CTL_LOG;
    char head[48];
    snprintf(head, sizeof head, "request 0x%08lx", req);
    // Clearing the low byte leaves type, size and direction. 0x40045609 gives 0x40045600 and
    // passes as number 9; 0x5401 gives 0x5400 and is refused.
    if ((req & ~0xffUL) != voicedsp_request(0))
        return refuse(log, head, ENOTTY);
    if (!arg)
        return refuse(log, head, EFAULT);
    int num = (int)(req & 0xff);
    if (n->voice)
        return voice_request(n, num, arg);

    std::string text;
    int err = 0;
    // Decoding comes before the fault check, so a malformed request keeps its own error and a
    // planned failure is still logged with its readable text.
    if (ctl_request(num, arg, &text, &err) < 0)
        return refuse(CTL_LOG, text, err);
    if (int f = standin_fault(&vd.faults, std::to_string(num)))
        return refuse(CTL_LOG, text, f);
    // Reached only when nothing refused the request, so a failed one leaves pins, monitor and
    // digit queue as they were.
    ctl_effects(num, arg);
    // Must follow ctl_effects, which writes the level into bytes 2 and 3 of the caller's block.
    if (num == 82) {                        /* the answer is part of what is logged */
        const uint8_t *b = static_cast<const uint8_t *>(arg);
        text += " -> " + std::to_string(b[2] | b[3] << 8);
    }
    standin_log(CTL_LOG, text);
    return 0;
}

/* ---- the control node ----------------------------------------------------------------------- */

static char dtmf_key(int code)
{
    // The code is the index: 1 to 9 are the digits, 10 is *, 11 is 0 and 12 is #. The leading ?
    // only fills place 0, which the range check keeps from being returned.
    static const char keys[] = "?123456789*0#";
    return code >= 1 && code <= 12 ? keys[code] : 0;
}

/* Decodes one control request into its log text; -1 with err for one the driver refuses. */
static int ctl_request(int num, void *arg, std::string *text, int *err)
{
    // The argument is looked at in two ways: v is its first four bytes as a number, b its bytes as
    // a block. Requests 71 and 72 may print eight bytes, so their callers must pass a block at
    // least that long.
    const uint8_t *b = static_cast<const uint8_t *>(arg);
    uint32_t v;
    memcpy(&v, arg, sizeof v);
    char t[96];
    *err = EINVAL;
    switch (num) {
    case 1:
        if (v == 0x80000000u)
            snprintf(t, sizeof t, "tone stop");
        else
            snprintf(t, sizeof t, "tone %u", v);
        break;
    case 3: {
        char key = dtmf_key((int)(v & 0xff));
        // The low byte is the key and the rest says where the tone goes: 0x8105 is "dtmf local 5",
        // 0x8205 is "dtmf stream 5". 0x810d has key 13, which does not exist, so the raw value is
        // logged and the request refused.
        const char *to = (v & ~0xffu) == 0x8100 ? "local" : (v & ~0xffu) == 0x8200 ? "stream" : nullptr;
        snprintf(t, sizeof t, "dtmf %s %c", to ? to : "?", key ? key : '?');
        if (!to || !key) {
            snprintf(t, sizeof t, "dtmf 0x%x", v);
            *text = t;
            return -1;
        }
        break;
    }
    case 4:  snprintf(t, sizeof t, "afe %u", v); break;
    case 7:  snprintf(t, sizeof t, "mute %u", v); break;
    case 10:
        // The low eight bits are the value and bit 8 marks the codec: 0x1fa logs "cgc 0xfa codec".
        // Anything above bit 8 is refused.
        snprintf(t, sizeof t, "cgc 0x%02x%s", v & 0xff, (v & 0x100) ? " codec" : "");
        if (v > 0x1ff) {
            *text = t;
            return -1;
        }
        break;
    case 11: snprintf(t, sizeof t, "vgc %u", v); break;
    case 15: snprintf(t, sizeof t, "setup %u", v); break;
    case 16: snprintf(t, sizeof t, "monitor pin %u", v); break;
    case 71: {
        // Bytes 2-3 hold the mask of pins to set and bytes 4-5 their levels, low byte first. The
        // block 2 0 8 0 8 0 has mask 8 and bits 8, so it logs "gpio 3 = 1".
        unsigned mask = b[2] | b[3] << 8, bits = b[4] | b[5] << 8;
        std::string s;
        for (int pin = 0; pin < 16; pin++)
            if (mask & (1u << pin))
                s += (s.empty() ? "gpio " : ", gpio ") + std::to_string(pin) + " = "
                     + std::to_string((bits >> pin) & 1);
        *text = s.empty() ? "gpio write " + hex(b, 8) : s;
        // The text is already set at this point, so a block refused for its first byte or an empty
        // mask is still logged in readable form.
        return b[0] == 2 && mask ? 0 : -1;
    }
    case 72: *text = "gpio setup (older driver) " + hex(b, 8); return 0;
    case 82: snprintf(t, sizeof t, "gpio read %d", b[0] | b[1] << 8); break;
    case 83:
        snprintf(t, sizeof t, "select pin %u %s", (v >> 4) & 15, (v & 1) ? "output" : "input");
        // Only bits 4 to 7 (the pin) and bit 0 (the direction) may vary; the rest must be exactly
        // 0x200. So 0x211 is pin 1 output and 0x220 is pin 2 input.
        if ((v & ~0xf1u) != 0x200) {
            snprintf(t, sizeof t, "select 0x%x", v);
            *text = t;
            return -1;
        }
        break;
    case 9:
        snprintf(t, sizeof t, "channel 0x%x on the control node", v);
        *text = t;
        *err = ENOTTY;
        return -1;
    default:
        snprintf(t, sizeof t, "request %d", num);
        *text = t;
        *err = ENOTTY;
        return -1;
    }
    *text = t;
    return 0;
}

/* What an accepted request changes in the driver. */
static void ctl_effects(int num, const void *arg)
{
    const uint8_t *b = static_cast<const uint8_t *>(arg);
    uint32_t v;
    memcpy(&v, arg, sizeof v);
    switch (num) {
    case 3:
        // Digits sent into the stream get no report, and a dtmf_ms of 0 turns the reports off.
        if ((v & ~0xffu) == 0x8100 && vd.dtmf_ms > 0) {
            int64_t due = ptime_monotonic_ms() + vd.dtmf_ms;
            vd.dtmf_due.push_back(due);
            // Armed only for the first digit in the queue; arming again would put off the one
            // already sounding. With 100 ms, digits at 0 and 40 queue 100 and 140: the timer fires
            // at 100 and dtmf_expired then arms it for the remaining 40.
            if (vd.dtmf_due.size() == 1)
                arm(&vd.dtmf_timer, dtmf_expired, vd.dtmf_ms);
        }
        break;
    case 16:
        vd.monitor = (int)v;
        save_state();
        break;
    case 71: {
        unsigned mask = b[2] | b[3] << 8, bits = b[4] | b[5] << 8;
        // Levels are stored directly and not through set_level, so a write by the caller sends no
        // 0xEF. The 16-bit mask reaches pins 0 to 15 only, which leaves ACP_EN (34) to the
        // switches.
        for (int pin = 0; pin < 16; pin++)
            if (mask & (1u << pin))
                vd.level[pin] = (bits >> pin) & 1;
        save_state();
        break;
    }
    case 82: {
        int pin = b[0] | b[1] << 8;
        auto it = vd.level.find(pin);
        // A pin nobody has set reads as 0.
        int level = it == vd.level.end() ? 0 : it->second;
        // The answer goes back into the caller's own block, so that memory must be writable
        // although it arrives here as const.
        uint8_t *w = const_cast<uint8_t *>(b);
        w[2] = (uint8_t)(level & 0xff);
        w[3] = (uint8_t)(level >> 8);
        break;
    }
    default:
        break;
    }
}

/* ---- the voice node ------------------------------------------------------------------------- */

static int voice_request(vd_node *n, int num, void *arg)
{
    uint32_t v;
    memcpy(&v, arg, sizeof v);
    char t[64];
    if (num != 9) {
        snprintf(t, sizeof t, "request %d", num);
        return refuse(VOICE_LOG, t, ENOTTY);
    }
    // The whole 32-bit value has to match one of the three known channels; other combinations are
    // refused with EINVAL.
    const char *what = v == CHANNEL_PLAY ? "play" : v == CHANNEL_LOOPBACK ? "loopback"
                       : v == CHANNEL_STOP ? "stop" : nullptr;
    snprintf(t, sizeof t, "channel %s", what ? what : "?");
    if (!what) {
        snprintf(t, sizeof t, "channel 0x%x", v);
        return refuse(VOICE_LOG, t, EINVAL);
    }
    if (int f = standin_fault(&vd.faults, "9"))
        return refuse(VOICE_LOG, t, f);
    n->channel = v == CHANNEL_PLAY ? VD_PLAY : v == CHANNEL_LOOPBACK ? VD_LOOPBACK : VD_STOPPED;
    // A frame read before the channel changed must not be taken as the pattern for a later echo.
    n->has_read = 0;
    // Only starting is done here. After a stop the timer fires once more at most for this node,
    // finds no loopback and lapses.
    if (n->channel == VD_LOOPBACK)
        arm(&vd.mic_timer, mic_tick, MIC_FRAME_MS);
    standin_log(VOICE_LOG, t);
    save_state();
    return 0;
}

static ssize_t host_read(int fd, void *buf, size_t len)
{
    vd_node *n = node_of(fd);
    if (!n) {
        errno = EBADF;
        return -1;
    }
    const char *log = n->voice ? VOICE_LOG : CTL_LOG;
    // The fault is checked before the socket is touched, so a read made to fail leaves the waiting
    // message in place for the next one.
    if (int f = standin_fault(&vd.faults, n->voice ? "read" : "ctl-read"))
        return refuse(log, "read " + std::to_string(len), f);
    ssize_t got = read(fd, buf, len);
    // Failures of the socket itself, such as EAGAIN on an empty non-blocking node, pass through
    // with their errno and without a log line, so polling does not fill the log.
    if (got < 0 || !n->voice)
        return got;                         /* a message read was logged when it was sent */
    const uint8_t *f = static_cast<const uint8_t *>(buf);
    // Only a full frame is kept for the echo check; a shorter message sent by a switch is logged
    // by its length and leaves last_read alone.
    if ((size_t)got == VOICEDSP_FRAME) {
        memcpy(n->last_read, f, VOICEDSP_FRAME);
        n->has_read = 1;
        standin_log(VOICE_LOG, "read 128 seq " + std::to_string(f[3]));
    } else {
        standin_log(VOICE_LOG, "read " + std::to_string(got));
    }
    return got;
}

static ssize_t host_write(int fd, const void *buf, size_t len)
{
    vd_node *n = node_of(fd);
    if (!n) {
        errno = EBADF;
        return -1;
    }
    if (!n->voice)
        return refuse(CTL_LOG, "write " + std::to_string(len), EINVAL);
    if (int f = standin_fault(&vd.faults, "write"))
        return refuse(VOICE_LOG, "write " + std::to_string(len), f);
    // Nothing written travels through the socket pair: the frame is decoded from the caller's
    // buffer, so its length has to be checked here.
    if (!buf || len != VOICEDSP_FRAME)
        return refuse(VOICE_LOG, "write " + std::to_string(len), EINVAL);
    const uint8_t *f = static_cast<const uint8_t *>(buf);
    int err = 0;
    std::string text = frame_text(f, &err);
    if (err)
        return refuse(VOICE_LOG, text, err);
    if (n->channel == VD_LOOPBACK && n->has_read) {
        // All 128 bytes are compared, header and padding included, so a caller that renumbers a
        // frame before writing it back is logged as different.
        int same = memcmp(f, n->last_read, VOICEDSP_FRAME) == 0;
        text = "echo seq " + std::to_string(f[3]) + (same ? " as read" : " differs from the frame read");
    } else if (n->channel != VD_PLAY) {
        text += " (channel stopped)";
    }
    // The samples start after the 6-byte header and take 20 * 2 = 40 bytes. Echoed frames are
    // added to the sound file as well.
    wav_append(f + 6, VOICEDSP_FRAME_SAMPLES * 2);
    standin_log(VOICE_LOG, text);
    return (ssize_t)len;
}

/* "frame seq 3 stamp 80 "au:music.." 6175 3a6d ..." : the samples are shown as the sound file
 * holds them (most significant byte first), and as text, so a sound's first frame names it. */
static std::string frame_text(const uint8_t *f, int *err)
{
    char head[48];
    snprintf(head, sizeof head, "frame seq %u stamp %u", f[3], (unsigned)(f[4] | f[5] << 8));
    // The header must be 1, 0, 20. The sequence number and stamp are shown but not checked, so
    // gaps or repeats are accepted.
    if (f[0] != 1 || f[1] != 0 || f[2] != VOICEDSP_FRAME_SAMPLES) {
        *err = EINVAL;
        return std::string(head) + " header " + hex(f, 3);
    }
    std::string text = "\"", words;
    for (int i = 0; i < VOICEDSP_FRAME_SAMPLES; i++) {
        // Samples lie low byte first, and the log turns each pair round: bytes 75 61 print as
        // "6175" and as the text "au".
        uint8_t lo = f[6 + 2 * i], hi = f[7 + 2 * i];
        for (uint8_t c : { hi, lo })
            text += c >= 0x20 && c < 0x7f && c != '"' ? (char)c : '.';
        char w[8];
        snprintf(w, sizeof w, " %02x%02x", hi, lo);
        words += w;
    }
    text += "\"";
    // Every byte from 46 to 127 is ORed together; a nonzero result is only noted in the log and
    // does not refuse the frame.
    int pad = 0;
    for (size_t i = 6 + 2 * VOICEDSP_FRAME_SAMPLES; i < VOICEDSP_FRAME; i++)
        pad |= f[i];
    return std::string(head) + " " + text + words + (pad ? " pad not zero" : "");
}

/* The samples are little-endian already, as a WAV file keeps them.  The sizes in the header are
 * brought up to date after every frame, so the file plays at any time. */
static void wav_append(const uint8_t *samples, size_t len)
{
    // Failures in here are silent, and the caller's write still succeeds: the sound file is a
    // by-product.
    std::string path = devpath(VOICE_WAV);
    // Creates each parent directory in turn, starting at 1 to skip the leading slash. Those that
    // exist already just make mkdir fail, which is ignored.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    // A new file, or one cut off inside its header, is started over. A longer one is continued, so
    // sound from an earlier run stays in front.
    if (fstat(fd, &st) == 0 && st.st_size < WAV_HEADER) {
        static const uint8_t header[WAV_HEADER] = {
            'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
            'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,            /* PCM, one channel */
            0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0,        /* 8000 Hz, 16000 B/s, 16 bits */
            'd', 'a', 't', 'a', 0, 0, 0, 0,
        };
        if (ftruncate(fd, 0) < 0 || pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header) {
            close(fd);
            return;
        }
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end >= WAV_HEADER && write(fd, samples, len) == (ssize_t)len) {
        // The first frame finds end at 44, giving data 44 - 44 + 40 = 40 and riff 76. These go to
        // offsets 40 and 4, byte by byte so that the order does not depend on the host.
        uint32_t data = (uint32_t)(end - WAV_HEADER + (off_t)len), riff = data + 36;
        uint8_t le[8] = { (uint8_t)riff, (uint8_t)(riff >> 8), (uint8_t)(riff >> 16), (uint8_t)(riff >> 24),
                          (uint8_t)data, (uint8_t)(data >> 8), (uint8_t)(data >> 16), (uint8_t)(data >> 24) };
        if (pwrite(fd, le, 4, 4) != 4 || pwrite(fd, le + 4, 4, 40) != 4) {
            /* a header left behind only makes the file shorter to a player */
        }
    }
    close(fd);
}

static void save_state(void)
{
    std::string s;
    // The map is sorted by pin, so equal states give equal text. A monitor of -1 below means that
    // none is set.
    for (const auto &[pin, level] : vd.level)
        s += "pin " + std::to_string(pin) + " " + std::to_string(level) + "\n";
    s += "monitor " + std::to_string(vd.monitor) + "\n";
    for (const vd_node &n : vd.nodes)
        if (n.voice)
            s += std::string("channel ") + (n.channel == VD_PLAY ? "play" : n.channel == VD_LOOPBACK
                                            ? "loopback" : "stopped") + "\n";
    standin_save(STATE_FILE, s);
}

/* ---- messages and timers -------------------------------------------------------------------- */

/* Into every open control node: a driver reports to whoever has it open. */
static void send_msg(const uint8_t *msg, size_t len, const std::string &what)
{
    int sent = 0;
    for (const vd_node &n : vd.nodes) {
        if (n.voice)
            continue;
        if (send(n.peer, msg, len, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)len)
            sent = 1;
    }
    standin_log(CTL_LOG, "sent " + what + (sent ? "" : " -> no reader"));
}

static void send_dtmf_done(int foreign)
{
    // The remaining bytes are zero, and the full 128 are sent, as the reader expects of a driver
    // message.
    uint8_t m[VOICEDSP_MSG_MAX] = { VOICEDSP_MSG_DTMF_DONE, (uint8_t)(foreign ? VOICEDSP_MSG_FOREIGN : 0) };
    send_msg(m, sizeof m, std::string("e6") + (foreign ? " foreign" : ""));
}

static void send_acp_en(int level)
{
    uint8_t m[VOICEDSP_MSG_MAX] = { VOICEDSP_MSG_ACP_EN };
    m[8] = (uint8_t)(level & 0xff);
    m[9] = (uint8_t)((level >> 8) & 0xff);
    send_msg(m, sizeof m, "ef level " + std::to_string(level & 0xffff));
}

static void set_level(int pin, int level)
{
    auto it = vd.level.find(pin);
    // An unset pin counts as 0 here, just as a read reports it, so setting it to 0 is no change
    // and sends nothing.
    int before = it == vd.level.end() ? 0 : it->second;
    vd.level[pin] = level;
    save_state();
    if (pin == vd.monitor && level != before)
        send_acp_en(level);
}

static void arm(app_timer **t, app_timer_cb cb, int64_t in_ms)
{
    // The timer is created at first use and then reused for good. If it can't be created, the
    // reports or frames simply don't come.
    if (!*t)
        *t = create_timer(0, nullptr, cb);
    if (!*t)
        return;
    set_timer_interval(*t, (int)(in_ms > 0 ? in_ms : 0));
    start_timer(*t, 1);
}

static int dtmf_expired(void *unused)
{
    (void)unused;
    int64_t now = ptime_monotonic_ms();
    // A late wake-up reports every digit that is due, one message each and in the order dialled,
    // before the timer is set for the next.
    while (!vd.dtmf_due.empty() && vd.dtmf_due.front() <= now) {
        vd.dtmf_due.pop_front();
        send_dtmf_done(0);
    }
    if (!vd.dtmf_due.empty())
        arm(&vd.dtmf_timer, dtmf_expired, vd.dtmf_due.front() - now);
    return 0;
}

/* One frame of a 400 Hz tone into each node in loopback; a frame the caller has not taken in
 * time is dropped, as a real microphone's would be. */
static int mic_tick(void *unused)
{
    (void)unused;
    int running = 0;
    for (const vd_node &n : vd.nodes) {
        if (!n.voice || n.channel != VD_LOOPBACK)
            continue;
        running = 1;
        // The sequence number is a byte and goes from 255 back to 0. It advances even if the send
        // below fails, so a dropped frame shows up as a gap.
        uint8_t f[VOICEDSP_FRAME] = { 1, 0, VOICEDSP_FRAME_SAMPLES, vd.mic_seq++ };
        vd.mic_stamp = (uint16_t)(vd.mic_stamp + VOICEDSP_FRAME_SAMPLES);
        f[4] = (uint8_t)vd.mic_stamp;
        f[5] = (uint8_t)(vd.mic_stamp >> 8);
        for (int i = 0; i < VOICEDSP_FRAME_SAMPLES; i++) {
            // At 8000 samples a second, 400 Hz has a period of 20 samples, so a frame holds
            // exactly one wave, peaking near 8000 at its sixth sample. Using the stamp as the
            // phase joins each frame to the next.
            int s = (int)(8000 * sin(2 * 3.14159265358979 * 400 * (vd.mic_stamp + i) / 8000.0));
            f[6 + 2 * i] = (uint8_t)(s & 0xff);
            f[7 + 2 * i] = (uint8_t)((s >> 8) & 0xff);
        }
        send(n.peer, f, sizeof f, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (running)
        arm(&vd.mic_timer, mic_tick, MIC_FRAME_MS);
    return 0;
}

/* ---- switches ------------------------------------------------------------------------------- */

static int parse_int(const std::string &s, long *out)
{
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts other notations too: "0x22" is 34, and "010" is octal 8. Trailing characters,
    // an empty word and overflow are refused, the last through errno, which is why it is cleared
    // first.
    long v = strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || errno)
        return -1;
    *out = v;
    return 0;
}

static int host_switch_line(const std::string &line)
{
    std::vector<std::string> w = standin_words(line);
    // Fault lines get the first look: positive means applied, negative a malformed one, and 0 that
    // the line is something else and goes on to the checks below.
    int rc = standin_fault_switch(&vd.faults, w);
    if (rc)
        return rc > 0 ? 0 : -1;
    long a = 0, b = 0;
    // Pin and level each travel in two bytes of a request or message, hence the limit of 65535.
    if (w.size() == 3 && w[0] == "pin" && parse_int(w[1], &a) == 0 && parse_int(w[2], &b) == 0
        && a >= 0 && a < 65536 && b >= 0 && b < 65536) {
        set_level((int)a, (int)b);
        return 0;
    }
    if (!w.empty() && w[0] == "e6" && (w.size() == 1 || (w.size() == 2 && w[1] == "foreign"))) {
        send_dtmf_done(w.size() == 2);
        return 0;
    }
    if (!w.empty() && w[0] == "ef" && w.size() <= 2) {
        if (w.size() == 1) {
            // Without a level it reports pin 34's, whichever pin is monitored and even if none is.
            send_acp_en(vd.level[ACP_EN_PIN]);
            return 0;
        }
        if (parse_int(w[1], &a) < 0 || a < 0 || a >= 65536)
            return -1;
        send_acp_en((int)a);
        return 0;
    }
    if (w.size() == 2 && w[0] == "dtmf-ms" && parse_int(w[1], &a) == 0 && a >= 0 && a <= 60000) {
        // Counts for digits dialled from now on; those already queued keep their time.
        vd.dtmf_ms = (int)a;
        return 0;
    }
    if (w.size() >= 2 && w.size() <= 1 + VOICEDSP_MSG_MAX && w[0] == "raw") {
        std::vector<uint8_t> m;
        // All bytes are parsed before anything is sent, so "raw 42 1ff" sends nothing at all. With
        // "raw" itself as one word, the limit above allows 128 bytes.
        for (size_t i = 1; i < w.size(); i++) {
            char *end = nullptr;
            unsigned long v = strtoul(w[i].c_str(), &end, 16);
            if (*end || v > 0xff)
                return -1;
            m.push_back((uint8_t)v);
        }
        send_msg(m.data(), m.size(), "raw " + hex(m.data(), m.size()));
        return 0;
    }
    return -1;
}

// The way in for tests and tools: it runs the same handler the FIFO is given and logs a refused
// line itself.
int voicedsp_host_switch(const std::string &line)
{
    int rc = host_switch_line(line);
    if (rc < 0)
        standin_log(CTL_LOG, "switch \"" + line + "\" refused");
    return rc;
}

void voicedsp_host_reset(void)
{
    vd.level.clear();
    vd.level[ACP_EN_PIN] = 1;
    vd.monitor = -1;
    vd.dtmf_ms = DTMF_MS_DEFAULT;
    vd.dtmf_due.clear();
    stop_timer(vd.dtmf_timer);
    // A voice node left open in loopback keeps that channel but gets no more frames until a
    // loopback request arms the timer again.
    stop_timer(vd.mic_timer);
    vd.mic_seq = 0;
    vd.mic_stamp = 0;
    vd.faults.fail.clear();
}

static std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    // Room for a space, two hex digits and the closing NUL; bytes 0x42 0x07 become "42 07", and no
    // bytes at all give an empty string.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%s%02x", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}
