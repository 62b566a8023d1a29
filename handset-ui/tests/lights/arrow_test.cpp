/* The volume key's click timer: the click ends, and output and gain go back, through either
 * back end. */
#include "lights_fixture.h"

#include <fstream>

#include "audio/dsp.h"
#include "evloop/evloop.h"

static void sound(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/* A click over a ring (ring_adjust set): tone 0 with the keep flag stops the click only, the
 * ring sound plays on; the handset output and the earpiece gain come back; the timer stops. */
TEST_F(LightsTest, ArrowTimeoutOnTheDsp)
{
    dir.sub("usr/au/");
    sound(dir.sub("usr/au/alarm.au"), std::string(400, 'r'));
    start(3);
    ASSERT_EQ(0, o.media.audio->ops->play_music(o.media.audio, "alarm"));
    o.ring_adjust = AUDIO_TONE_KEEP_SOUND;
    o.media.audio->ops->play_tone(o.media.audio, AUDIO_TONE_KEEP_SOUND | 2);   /* the click */
    o.media.audio->ops->set_port(o.media.audio, PORT_OUTPUT, 5);

    log_mark ctl(CTL_LOG);
    start_timer(o.arrow_timer, 1);
    app_run_for(99);
    EXPECT_EQ("", ctl.since());
    app_run_for(1);
    std::string got = ctl.since();
    EXPECT_EQ(0u, got.find("tone stop\nselect pin 1 output\ngpio 1 = 1\nafe 9\n")) << got;
    EXPECT_NE(std::string::npos, got.find("\ncgc 0xd3\n")) << got;   /* ep_vol -45 */
    EXPECT_EQ(std::string::npos, got.find("tone 2")) << got;
    EXPECT_GE(o.media.audio->play_fd, 0);                            /* the ring goes on */
    log_mark after(CTL_LOG);
    app_run_for(1000);
    EXPECT_EQ(std::string::npos, after.since().find("cgc")) << "the timer went again";
}

/* With the loudspeaker on the output stays and the ringer gain is set; with the ACP path the
 * output stays too. */
TEST_F(LightsTest, ArrowTimeoutGainByPath)
{
    start(3);
    const struct {
        int         speaker, acp;
        const char *gain;
        bool        output;
    } rows[] = {
        { 1, 0, "cgc 0xf5", false },   /* rg_vol -11 */
        { 0, 1, "cgc 0xd3", false },
        { 0, 0, "cgc 0xd3", true },
        { 2, 0, "cgc 0xd3", false },
    };
    for (const auto &r : rows) {
        enable_speaker = r.speaker;
        acp_out = r.acp;
        log_mark ctl(CTL_LOG);
        EXPECT_EQ(0, arrow_timeout(&o));
        std::string got = ctl.since();
        EXPECT_NE(std::string::npos, got.find(std::string(r.gain) + "\n")) << got;
        EXPECT_EQ(r.output, got.find("afe 9") != std::string::npos) << got;
    }
}

/* On the codec the keep flag is taken off: the click's tone stops (111) instead of a tone
 * 0x40000000 being asked for, and the earpiece pins and the handset output come back. */
TEST_F(LightsTest, ArrowTimeoutOnTheCodec)
{
    start(3, backend::ep7211);
    o.ring_adjust = AUDIO_TONE_KEEP_SOUND;
    o.media.audio->ops->play_tone(o.media.audio, 2);
    log_mark codec(CODEC_LOG), gpio(GPIO_LOG);
    start_timer(o.arrow_timer, 1);
    app_run_for(100);
    std::string tones = codec.since();
    EXPECT_NE(std::string::npos, tones.find("tone stop\n")) << tones;
    EXPECT_EQ(std::string::npos, tones.find("tone 1073741824")) << tones;
    EXPECT_NE(std::string::npos, tones.find("output 0")) << tones;
    EXPECT_EQ("open /dev/gpio\npin 24 = 0\nclose\nopen /dev/gpio\npin 19 = 0\npin 26 = 1\nclose\n",
              gpio.since());
}
