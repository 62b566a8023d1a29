#include "audio_fixture.h"

#include <cstring>
#include <sstream>

namespace {

struct hook_calls {
    int   created = 0, id = 0, fd = -1;
    void *ui = nullptr;
    int   ring = -1;
} calls;
bl_record *const FAKE_BL = reinterpret_cast<bl_record *>(&calls);

const audio_hooks recording_hooks = {
    .bl_create = [](int id, int fd) {
        calls.created++;
        calls.id = id;
        calls.fd = fd;
        return FAKE_BL;
    },
    .bl_set_ui = [](bl_record *b, void *ui) { calls.ui = b == FAKE_BL ? ui : nullptr; },
    .ring_vol_icon = [](audio_owner *, int level) { calls.ring = level; },
};

class Dsp : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        dsp_nodes();
        voicedsp_host_switch("dtmf-ms 0");        /* digits finish when a test says so */
    }
    void open_dsp()
    {
        ASSERT_EQ(0, open_audio(&owner));
        ASSERT_NE(nullptr, a());
        ASSERT_EQ(&dsp_ops, a()->ops);
    }
    /* Runs the loop until the control node's messages have been handled. */
    void settle() { app_run_for(1); }
};

/* The first open makes the record and sets the driver up; later calls change nothing.  With no
 * driver at all the record goes again and the next call tries afresh. */
TEST_F(Dsp, OpenOnceAndAgainAfterAFailure)
{
    unlink(devpath("/dev/vpdspctl").c_str());
    EXPECT_EQ(-1, open_audio(&owner));
    EXPECT_EQ(nullptr, a());
    EXPECT_EQ(0, owner.audio_ready);

    dsp_nodes();
    calls = hook_calls{};
    audio_set_hooks(&recording_hooks);
    owner.ui = &owner;
    setsyscfg("ring", "0x2");
    setsyscfg("INBAND_DTMF", "1");
    setsyscfg("VPDSP_HS_VGC_D", "300");
    log_mark ctl(CTL_LOG);
    open_dsp();
    EXPECT_EQ(1, owner.audio_ready);
    EXPECT_EQ(1, audio_opened);
    EXPECT_EQ(1, a()->inband_dtmf);
    EXPECT_EQ(2, a()->ring_level);
    EXPECT_EQ(2, calls.ring);
    EXPECT_EQ(1, calls.created);
    EXPECT_EQ(0x8003, calls.id);
    EXPECT_EQ(a()->ctl_fd, calls.fd);
    EXPECT_EQ(&owner, calls.ui);
    EXPECT_EQ(FAKE_BL, bl);
    EXPECT_EQ(-1, a()->play_fd);
    /* ACP_EN reads high: the handset path; VGC is the low byte of the key's value */
    EXPECT_EQ("open /dev/vpdspctl\nsetup 3\nselect pin 1 output\ngpio 1 = 1\nafe 9\nvgc 44\n"
              "select pin 2 input\ngpio read 34 -> 1\nafe 9\nvgc 44\nselect pin 5 output\n"
              "gpio 5 = 0\nmonitor pin 34\ncgc 0xfa codec\n",
              ctl.since());
    EXPECT_EQ(0, acp_out);

    log_mark again(CTL_LOG);
    audio *first = a();
    EXPECT_EQ(0, open_audio(&owner));
    EXPECT_EQ(first, a());
    EXPECT_EQ("", again.since());
}

/* A low ACP_EN pin at start selects the ACP path. */
TEST_F(Dsp, OpenWithAcpEnLow)
{
    voicedsp_host_switch("pin 34 0");
    open_dsp();
    EXPECT_EQ(1, acp_out);
    EXPECT_TRUE(log_has(CTL_LOG, "afe 1"));
}

/* A tone sounds once however often it is asked for; 0 only stops it. */
TEST_F(Dsp, ToneRepeatedAndStopped)
{
    open_dsp();
    log_mark m(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_tone(a(), 6));
    EXPECT_EQ("tone stop\ntone 6\n", m.since());
    log_mark m2(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_tone(a(), 6));
    EXPECT_EQ("", m2.since());
    EXPECT_EQ(0, a()->ops->play_tone(a(), 0));
    EXPECT_EQ("tone stop\n", m2.since());
}

/* Bit 30 keeps the music playing under the tone; without it the tone stops the music. */
TEST_F(Dsp, ToneKeepsMusicWithBit30)
{
    sound("usr/au/music.au", std::string(400, 'm'));
    open_dsp();
    ASSERT_EQ(0, a()->ops->play_music(a(), "music"));
    log_mark voice(VOICE_LOG), ctl(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_tone(a(), AUDIO_TONE_KEEP_SOUND | 6));
    EXPECT_GE(a()->play_fd, 0);
    EXPECT_EQ("tone stop\ntone 6\n", ctl.since());
    EXPECT_EQ(std::string::npos, voice.since().find("channel stop"));
    app_run_for(40);
    EXPECT_NE(std::string::npos, voice.since().find("frame seq"));   /* still playing */

    EXPECT_EQ(0, a()->ops->play_tone(a(), 7));
    EXPECT_EQ(-1, a()->play_fd);
    EXPECT_NE(std::string::npos, voice.since().find("channel stop\nclose\n"));
}

/* "frame seq 5 stamp 120 "text" 0102 0304 ..." -> seq, stamp and the twenty words. */
struct frame_line {
    unsigned                 seq = 0, stamp = 0;
    std::vector<std::string> words;
    bool                     pad_zero = true;
};

std::vector<frame_line> frames_of(const std::string &log)
{
    std::vector<frame_line> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("frame seq ", 0) != 0)
            continue;
        frame_line f;
        sscanf(line.c_str(), "frame seq %u stamp %u", &f.seq, &f.stamp);
        size_t q = line.find('"', line.find('"') + 1);
        std::istringstream w(line.substr(q + 1));
        std::string word;
        while (w >> word && f.words.size() < 20)
            f.words.push_back(word);
        f.pad_zero = line.find("pad not zero") == std::string::npos;
        out.push_back(f);
    }
    return out;
}

/* A 41-byte sound: a whole frame, then one byte and zero samples, then from the start again;
 * each frame a sequence one up and a stamp 20 up, samples most significant byte first in the
 * file and least significant first to the driver. */
TEST_F(Dsp, FramesOfAShortSound)
{
    std::string bytes;
    for (int i = 1; i <= 41; i++)
        bytes += (char)i;
    sound("usr/au/music.au", bytes);
    open_dsp();
    uint8_t seq0 = frame_seq;
    uint16_t stamp0 = frame_stamp;
    log_mark voice(VOICE_LOG);
    ASSERT_EQ(0, a()->ops->play_music(a(), "music"));
    std::vector<frame_line> f = frames_of(voice.since());
    ASSERT_EQ(8u, f.size());                       /* one tick at once, eight frames */
    for (size_t i = 0; i < f.size(); i++) {
        EXPECT_EQ((uint8_t)(seq0 + i), f[i].seq);
        EXPECT_EQ((uint16_t)(stamp0 + 20 * (i + 1)), f[i].stamp);
        EXPECT_TRUE(f[i].pad_zero);
        ASSERT_EQ(20u, f[i].words.size());
    }
    EXPECT_EQ("0102", f[0].words[0]);
    EXPECT_EQ("2728", f[0].words[19]);
    EXPECT_EQ("2900", f[1].words[0]);
    for (int i = 1; i < 20; i++)
        EXPECT_EQ("0000", f[1].words[i]);
    EXPECT_EQ(f[0].words, f[2].words);             /* the sound starts again */

    log_mark tick(VOICE_LOG);
    app_run_for(40);
    EXPECT_EQ(8u, frames_of(tick.since()).size());
    EXPECT_EQ(0, a()->ops->stop_music(a()));
    log_mark stopped(VOICE_LOG);
    app_run_for(200);
    EXPECT_EQ("", stopped.since());
}

/* A sound that cannot be read: -1, and nothing is sent. */
TEST_F(Dsp, UnreadableSound)
{
    open_dsp();
    log_mark voice(VOICE_LOG);
    EXPECT_EQ(-1, a()->ops->play_music(a(), "nosuch"));
    app_run_for(100);
    EXPECT_TRUE(frames_of(voice.since()).empty());
}

/* Digits speak one file after the other and stop by themselves; the string ends at the first
 * character without a file.  The whole program waits 200 ms before the first frame. */
TEST_F(Dsp, SpokenDigits)
{
    sound("usr/au/digit/1.au", "d1" + std::string(38, ' '));
    sound("usr/au/digit/2.au", "d2" + std::string(38, ' '));
    sound("usr/au/digit/dot.au", "d." + std::string(38, ' '));
    open_dsp();
    struct {
        const char              *digits;
        std::vector<std::string> spoken;
    } cases[] = {
        { "1.2", { "6431", "642e", "6432" } },
        { "12a", { "6431", "6432" } },
    };
    for (const auto &c : cases) {
        log_mark voice(VOICE_LOG);
        int64_t before = ptime_monotonic_ms();
        ASSERT_EQ(0, a()->ops->play_digit(a(), c.digits)) << c.digits;
        EXPECT_EQ(before + 200, ptime_monotonic_ms());
        app_run_until([&] { return a()->play_fd < 0; }, 2000);
        EXPECT_EQ(-1, a()->play_fd) << c.digits;
        std::vector<std::string> spoken;
        for (const frame_line &f : frames_of(voice.since()))
            spoken.push_back(f.words[0]);
        EXPECT_EQ(c.spoken, spoken) << c.digits;
        EXPECT_NE(std::string::npos, voice.since().find("channel stop")) << c.digits;
    }
    EXPECT_EQ(-1, a()->ops->play_digit(a(), "x"));
    EXPECT_EQ(-1, a()->play_fd);
}

/* A second key waits until the driver reports the first done; a report that is not for the
 * queue leaves it, and every report puts the earpiece path and gain back. */
TEST_F(Dsp, DtmfQueue)
{
    open_dsp();
    log_mark m(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_dtmf(a(), '1'));
    EXPECT_EQ(0, a()->ops->play_dtmf(a(), '#'));
    EXPECT_EQ(0, a()->ops->play_dtmf(a(), '0'));
    EXPECT_STREQ("1#0", a()->dtmf_queue);
    EXPECT_EQ("dtmf local 1\n", m.since());

    log_mark foreign(CTL_LOG);
    voicedsp_host_switch("e6 foreign");
    settle();
    EXPECT_STREQ("1#0", a()->dtmf_queue);
    EXPECT_EQ("sent e6 foreign\nselect pin 1 output\ngpio 1 = 1\nafe 9\nvgc 0\ncgc 0xd3\n",
              foreign.since());

    log_mark done(CTL_LOG);
    voicedsp_host_switch("e6");
    settle();
    EXPECT_STREQ("#0", a()->dtmf_queue);
    EXPECT_EQ(0u, done.since().find("sent e6\ndtmf local #\n"));
    enable_speaker = 1;                            /* the loudspeaker stays as it is */
    log_mark spk(CTL_LOG);
    voicedsp_host_switch("e6");
    settle();
    EXPECT_EQ("sent e6\ndtmf local 0\ncgc 0xd3\n", spk.since());
    voicedsp_host_switch("e6");
    settle();
    EXPECT_STREQ("", a()->dtmf_queue);

    log_mark none(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_dtmf(a(), 'a'));   /* no code: neither sent nor kept */
    EXPECT_STREQ("", a()->dtmf_queue);
    EXPECT_EQ("", none.since());
}

/* The driver's own report, a set time after the digit, moves the queue on. */
TEST_F(Dsp, DtmfInbandAndReportedByTheDriver)
{
    setsyscfg("INBAND_DTMF", "1");
    voicedsp_host_switch("dtmf-ms 100");
    open_dsp();
    log_mark m(CTL_LOG);
    a()->ops->play_dtmf(a(), '5');
    a()->ops->play_dtmf(a(), '*');
    ASSERT_EQ(0, app_run_until([&] { return a()->dtmf_queue[0] == 0; }, 1000));
    std::string s = m.since();
    EXPECT_EQ(0u, s.find("dtmf stream 5\ndtmf local 5\n"));
    EXPECT_NE(std::string::npos, s.find("sent e6\ndtmf stream *\ndtmf local *\n"));
}

/* Full queue: the last place stays the text's end. */
TEST_F(Dsp, DtmfQueueFull)
{
    open_dsp();
    ASSERT_EQ(0, a()->ops->play_dtmf(a(), '1'));
    int taken = 0;
    while (a()->ops->play_dtmf(a(), '2') == 0)
        ASSERT_LT(++taken, 200);
    EXPECT_EQ(126, taken);
    EXPECT_EQ(127u, strlen(a()->dtmf_queue));
}

/* The output path: AFE 9 for the handset without side tone, the VGC by path, GPIO 1 on the
 * handset only. */
TEST_F(Dsp, OutputPorts)
{
    setsyscfg("VPDSP_RINGER_VGC_D", "12");
    setsyscfg("VPDSP_HS_VGC_D", "7");
    setsyscfg("VPDSP_ACP_VGC_D", "3");
    open_dsp();
    struct {
        int         selector, value, side;
        const char *sent;
    } cases[] = {
        { PORT_OUTPUT, 0, 0, "select pin 1 output\ngpio 1 = 1\nafe 9\nvgc 7\n" },
        { PORT_OUTPUT, 0, 1, "select pin 1 output\ngpio 1 = 1\nafe 0\nvgc 7\n" },
        { PORT_OUTPUT, 5, 0, "select pin 1 output\ngpio 1 = 0\nafe 5\nvgc 12\n" },
        { PORT_OUTPUT, 2, 0, "select pin 1 output\ngpio 1 = 0\nafe 2\nvgc 0\n" },
        { PORT_ACP, 1, 0, "afe 1\nvgc 3\n" },
        { PORT_ACP, 0, 0, "afe 9\nvgc 7\n" },
        { PORT_GAIN, -45, 0, "cgc 0xd3\n" },
        { PORT_CODEC_GAIN, -6, 0, "cgc 0xfa codec\n" },
        { PORT_CONTRAST, 2, 0, "" },
        { 999, 1, 0, "" },
    };
    for (const auto &c : cases) {
        side_tone = c.side;
        a()->muted = 1;
        log_mark m(CTL_LOG);
        EXPECT_EQ(0, a()->ops->set_port(a(), c.selector, c.value));
        EXPECT_EQ(c.sent, m.since()) << c.selector << " " << c.value << " side " << c.side;
        if (c.selector == PORT_OUTPUT) {
            EXPECT_EQ(0, a()->muted);
        }
        if (c.selector == PORT_ACP) {
            EXPECT_EQ(c.value, acp_out);
        }
    }
    voicedsp_host_switch("fail 4");
    EXPECT_EQ(-1, a()->ops->set_port(a(), PORT_OUTPUT, 0));
    voicedsp_host_switch("fail 10");
    EXPECT_EQ(-1, a()->ops->set_port(a(), PORT_GAIN, 1));
}

/* ACP_EN changes select the path, except in PA mode; short or unknown messages are ignored. */
TEST_F(Dsp, AcpEnMessages)
{
    open_dsp();
    log_mark low(CTL_LOG);
    voicedsp_host_switch("ef 0");
    settle();
    EXPECT_EQ(1, acp_out);
    EXPECT_EQ("sent ef level 0\nafe 1\nvgc 0\ncgc 0xd3\n", low.since());
    log_mark high(CTL_LOG);
    voicedsp_host_switch("ef 1");
    settle();
    EXPECT_EQ(0, acp_out);
    EXPECT_EQ("sent ef level 1\nafe 9\nvgc 0\ncgc 0xd3\n", high.since());

    setsyscfg("PA_MODE_ENABLE", "1");
    log_mark pa(CTL_LOG);
    voicedsp_host_switch("ef 0");
    settle();
    EXPECT_EQ(0, acp_out);
    EXPECT_EQ("sent ef level 0\n", pa.since());

    setsyscfg("PA_MODE_ENABLE", "0");
    log_mark bad(CTL_LOG);
    for (const char *raw : { "raw ef 00 00 00", "raw e6", "raw 42 00", "raw 00" })
        voicedsp_host_switch(raw);
    settle();
    EXPECT_EQ(std::string::npos, bad.since().find("afe"));
    EXPECT_EQ(0, acp_out);
}

/* GPIO ids: 0x8000 marks a pin of the DSP; without it nothing is sent.  The older driver has
 * no pin select (ENOSYS) and takes its own set-up block; any other failure ends the call. */
TEST_F(Dsp, GpioPins)
{
    open_dsp();
    int fd = a()->ctl_fd;
    log_mark none(CTL_LOG);
    EXPECT_EQ(-1, vpdsp_gpio_ctl(fd, 3, 1));
    EXPECT_EQ("", none.since());

    log_mark ok(CTL_LOG);
    EXPECT_EQ(0, vpdsp_gpio_ctl(fd, 0x8003, 1));
    EXPECT_EQ("select pin 3 output\ngpio 3 = 1\n", ok.since());

    voicedsp_host_switch("fail 83 ENOSYS");
    log_mark old(CTL_LOG);
    EXPECT_EQ(0, vpdsp_gpio_ctl(fd, 0x8003, 0));
    EXPECT_EQ("select pin 3 output -> error ENOSYS\ngpio setup (older driver) 00 00 00 00 0a 00 00 00\n"
              "gpio 3 = 0\n",
              old.since());
    EXPECT_EQ(1, vpdsp_gpio_get_state(fd, 34));
    voicedsp_host_switch("fail 72");
    EXPECT_EQ(-1, vpdsp_gpio_ctl(fd, 0x8003, 1));
    voicedsp_host_switch("clear");
    voicedsp_host_switch("fail 83");
    log_mark eio(CTL_LOG);
    EXPECT_EQ(-1, vpdsp_gpio_ctl(fd, 0x8003, 1));
    EXPECT_EQ(-1, vpdsp_gpio_get_state(fd, 34));
    EXPECT_EQ(std::string::npos, eio.since().find("gpio 3"));
    voicedsp_host_switch("clear");
    voicedsp_host_switch("fail 82");
    EXPECT_EQ(-1, vpdsp_gpio_get_state(fd, 34));
}

TEST_F(Dsp, OutputTextHandset)
{
    open_dsp();
    log_mark m(CTL_LOG);
    EXPECT_EQ(0, vopui_set_output(&owner, "handset"));
    EXPECT_EQ("select pin 1 output\ngpio 1 = 1\nafe 9\nvgc 0\ncgc 0xd3\n", m.since());
    log_mark other(CTL_LOG);
    EXPECT_EQ(0, vopui_set_output(&owner, "speaker"));
    a()->ringing = 1;
    EXPECT_EQ(0, vopui_set_output(&owner, "handset"));
    a()->ringing = 0;
    acp_out = 1;
    EXPECT_EQ(0, vopui_set_output(&owner, "handset"));
    EXPECT_EQ("cgc 0xd3\n", other.since());
}

/* PA mode echoes the microphone; a read or write that fails for good stops the loopback as
 * switching it off does, and the program goes on. */
TEST_F(Dsp, LoopbackErrorStopsTheLoopbackOnly)
{
    open_dsp();
    for (const char *fault : { "fail read", "fail write" }) {
        voicedsp_host_switch("clear");
        ASSERT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 1));
        ASSERT_GE(a()->play_fd, 0);
        ASSERT_EQ(0, app_run_until([] { return log_has(VOICE_LOG, "as read"); }, 1000));
        log_mark ctl(CTL_LOG), voice(VOICE_LOG);
        voicedsp_host_switch(fault);
        ASSERT_EQ(0, app_run_until([&] { return a()->play_fd < 0; }, 1000)) << fault;
        EXPECT_EQ("select pin 5 output\ngpio 5 = 0\n", ctl.since()) << fault;
        EXPECT_NE(std::string::npos, voice.since().find("close")) << fault;
        unlink(devpath(VOICE_LOG).c_str());
    }
    voicedsp_host_switch("clear");
    log_mark after(CTL_LOG);
    EXPECT_EQ(0, a()->ops->play_tone(a(), 3));     /* the rest of the audio still works */
    EXPECT_EQ("tone stop\ntone 3\n", after.since());

    voicedsp_host_switch("fail 9");
    EXPECT_EQ(-1, a()->ops->set_port(a(), PORT_LOOPBACK, 1));
    EXPECT_EQ(-1, a()->play_fd);
    voicedsp_host_switch("clear");
    ASSERT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 1));
    EXPECT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 0));
    EXPECT_EQ(-1, a()->play_fd);
}

/* PA mode started while a sound plays, or started twice: one voice node stays open, and
 * no sound frame goes into the echo. */
TEST_F(Dsp, LoopbackTakesTheVoiceNodeOver)
{
    sound("usr/au/music.au", std::string(400, 'm'));
    open_dsp();
    ASSERT_EQ(0, a()->ops->play_music(a(), "music"));
    ASSERT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 1));
    ASSERT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 1));
    log_mark voice(VOICE_LOG);
    app_run_for(200);
    EXPECT_EQ(std::string::npos, voice.since().find("frame seq"));
    std::ifstream in(devpath("/var/vpdsp/state"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ("pin 1 1\npin 5 1\npin 34 1\nmonitor 34\nchannel loopback\n", ss.str());
    EXPECT_EQ(0, a()->ops->set_port(a(), PORT_LOOPBACK, 0));
}

}  // namespace
