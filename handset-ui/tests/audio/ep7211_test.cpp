#include "audio_fixture.h"

#include <sstream>

namespace {

class Ep7211 : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        codec_nodes();
    }
    void open_codec()
    {
        ASSERT_EQ(0, open_audio(&owner));
        ASSERT_NE(nullptr, a());
        ASSERT_EQ(&ep7211_ops, a()->ops);
    }
};

/* Without the DSP's control node the codec serves; its sounds are loaded at the open. */
TEST_F(Ep7211, ChosenWhenTheControlNodeIsMissing)
{
    sound("usr/au/music.au", "au:music");
    setsyscfg("TONE_MODE", "US");
    owner.lcd_type = 1;
    setsyscfg("gray", "2");
    open_codec();
    EXPECT_EQ(1, owner.audio_ready);
    EXPECT_EQ(nullptr, bl);
    ASSERT_NE(nullptr, a()->music_table);
    EXPECT_STREQ("alarm", a()->music_table[0].name);
    EXPECT_EQ(-1, a()->music_table[0].length);
    EXPECT_EQ(8, a()->music_table[1].length);
    std::vector<std::string> log = log_of(CODEC_LOG);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("open /dev/audio", log[0]);
    EXPECT_EQ("tone mode 3", log[1]);
    EXPECT_EQ("dtmf enable 1", log[2]);
    EXPECT_TRUE(log_has(GPIO_LOG, "pin 17 = 1"));   /* contrast 2 on the text panel */
    EXPECT_TRUE(log_has(GPIO_LOG, "pin 18 = 0"));
    EXPECT_EQ(-1, a()->ops->play_digit(a(), "12"));  /* no digit player */
}

TEST_F(Ep7211, NoBackEndAtAll)
{
    unlink(devpath("/dev/audio").c_str());
    EXPECT_EQ(-1, open_audio(&owner));
    EXPECT_EQ(nullptr, a());
    codec_nodes();
    open_codec();
}

/* The tone mode goes before every new tone: UK 4, any unknown text 1, none without the key. */
TEST_F(Ep7211, ToneModes)
{
    open_codec();
    struct {
        const char *mode;
        int         tone;
        const char *sent;
    } cases[] = {
        { "UK", 3, "tone mode 4\ntone 3\n" },
        { "DE", 5, "tone mode 1\ntone 5\n" },
        { nullptr, 2, "tone 2\n" },
        { "JP", 0, "tone mode 5\ntone stop\n" },
    };
    for (const auto &c : cases) {
        syscfg_reload();
        if (c.mode)
            setsyscfg("TONE_MODE", c.mode);
        log_mark m(CODEC_LOG);
        EXPECT_EQ(0, a()->ops->play_tone(a(), c.tone));
        EXPECT_EQ(c.sent, m.since()) << (c.mode ? c.mode : "absent");
    }
}

TEST_F(Ep7211, ToneRepeatedAndStopped)
{
    open_codec();
    log_mark m(CODEC_LOG);
    a()->ops->play_tone(a(), 3);
    a()->ops->play_tone(a(), 3);
    a()->ops->play_tone(a(), 0);
    EXPECT_EQ("tone 3\ntone stop\n", m.since());
}

/* Each port's pins in order; a failing pin skips the rest of that port and still gives 0. */
TEST_F(Ep7211, PortPins)
{
    open_codec();
    struct {
        int         selector, value;
        const char *pins;
    } cases[] = {
        { PORT_CONTRAST, 2, "pin 17 = 1\npin 18 = 0\n" },
        { PORT_CONTRAST, 1, "pin 17 = 0\npin 18 = 1\n" },
        { PORT_CONTRAST, 0, "pin 17 = 1\npin 18 = 1\n" },
        { PORT_GAIN, 3, "pin 19 = 1\npin 26 = 1\n" },
        { PORT_GAIN, -45, "pin 19 = 0\npin 26 = 1\n" },
        { PORT_GAIN, 2, "pin 19 = 1\npin 26 = 0\n" },
        { PORT_OUTPUT, 5, "pin 24 = 5\n" },
        { PORT_CODEC_GAIN, -6, "" },
    };
    for (const auto &c : cases) {
        log_mark m(GPIO_LOG);
        EXPECT_EQ(0, a()->ops->set_port(a(), c.selector, c.value));
        EXPECT_EQ(std::string("open /dev/gpio\n") + c.pins + "close\n", m.since())
            << c.selector << " " << c.value;
    }
    EXPECT_TRUE(log_has(CODEC_LOG, "output 5"));

    gpiodev_host_switch("fail pin 19");
    log_mark skip(GPIO_LOG);
    EXPECT_EQ(0, a()->ops->set_port(a(), PORT_GAIN, 3));
    EXPECT_EQ("open /dev/gpio\npin 19 = 1 -> error EIO\nclose\n", skip.since());
    gpiodev_host_switch("fail pin 24");
    log_mark out(CODEC_LOG);
    EXPECT_EQ(0, a()->ops->set_port(a(), PORT_OUTPUT, 0));
    EXPECT_EQ("", out.since());                      /* no output request after the pin */
    gpiodev_host_switch("fail open");
    EXPECT_EQ(-1, a()->ops->set_port(a(), PORT_GAIN, 3));
}

/* A 400-byte sound goes out as 160, 160 and 80 bytes as the codec drains, then from the
 * start again, until stopped. */
TEST_F(Ep7211, SoundFedAsTheCodecDrains)
{
    std::string bytes = "au:alarm" + std::string(392, 'a');
    bytes[160] = 'B';
    bytes[320] = 'C';
    sound("usr/au/alarm.au", bytes);
    open_codec();
    log_mark m(CODEC_LOG);
    ASSERT_EQ(0, a()->ops->play_music(a(), "alarm"));
    auto writes = [&] {
        std::vector<std::string> w;
        std::istringstream in(m.since());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("write ", 0) == 0)
                w.push_back(line);
        return w;
    };
    ASSERT_EQ(0, app_run_until([&] { return writes().size() >= 5; }, 60000));
    std::vector<std::string> w = writes();
    EXPECT_EQ("write 160 \"au:alarmaaaaaaaa\"", w[0]);
    EXPECT_EQ("write 160 \"Baaaaaaaaaaaaaaa\"", w[1]);
    EXPECT_EQ("write 80 \"Caaaaaaaaaaaaaaa\"", w[2]);
    EXPECT_EQ("write 160 \"au:alarmaaaaaaaa\"", w[3]);
    EXPECT_EQ("write 160 \"Baaaaaaaaaaaaaaa\"", w[4]);
    EXPECT_EQ(0u, m.since().find("fm 1\n"));

    EXPECT_EQ(0, a()->ops->stop_music(a()));
    log_mark stopped(CODEC_LOG);
    app_run_for(1000);
    EXPECT_EQ("", stopped.since());
    EXPECT_EQ(-1, a()->ops->play_music(a(), "music"));   /* not readable at the open */
    EXPECT_EQ(-1, a()->ops->play_music(a(), "nosuch"));
}

/* A ring tone of the store's choice goes before the plain sound. */
TEST_F(Ep7211, RingToneVariant)
{
    sound("usr/au/alarm.au", "plain");
    sound("usr/au/alarm.bell.au", "belltone");
    setsyscfg("RING_TONE", "bell");
    open_codec();
    EXPECT_EQ(8, a()->music_table[0].length);
    EXPECT_EQ(-1, a()->music_table[1].length);
}

/* DTMF: the code, 100 ms on the program's clock, then off; '#' and others have no code. */
TEST_F(Ep7211, Dtmf)
{
    open_codec();
    log_mark m(CODEC_LOG);
    int64_t before = ptime_monotonic_ms();
    EXPECT_EQ(0, a()->ops->play_dtmf(a(), '0'));
    EXPECT_EQ(before + 100, ptime_monotonic_ms());
    EXPECT_EQ(-1, a()->ops->play_dtmf(a(), '#'));
    EXPECT_EQ(0, a()->ops->mute(a(), 1));
    EXPECT_EQ("dtmf 0\ndtmf off\nmute 1\n", m.since());
}

}  // namespace
