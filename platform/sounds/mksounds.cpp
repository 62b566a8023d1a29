/*
 * mksounds - writes the handset's sound files into a folder that stands for "/usr/au":
 * alarm.au, alarm1.au to alarm3.au, music.au, and digit/0.au to digit/9.au and digit/dot.au.
 * Each is a short tone of its own pitch as 16-bit samples, most significant byte first, at
 * 8 kHz; its first bytes are its name as text ("au:alarm2 "), so a log of what a driver was
 * sent shows which sound it was.
 *
 * Usage: mksounds <folder>.  Exit status 0, or 1 when a file cannot be written.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

static constexpr int RATE = 8000;

struct sound_file {
    const char *path;          /* below the folder */
    const char *name;          /* the text it starts with */
    double      hz;
    int         ms;
};

static const sound_file sounds[] = {
    { "alarm.au", "alarm", 440, 600 },      { "alarm1.au", "alarm1", 523, 600 },
    { "alarm2.au", "alarm2", 659, 600 },    { "alarm3.au", "alarm3", 784, 600 },
    { "music.au", "music", 330, 1000 },
    { "digit/0.au", "digit 0", 600, 250 },  { "digit/1.au", "digit 1", 620, 250 },
    { "digit/2.au", "digit 2", 640, 250 },  { "digit/3.au", "digit 3", 660, 250 },
    { "digit/4.au", "digit 4", 680, 250 },  { "digit/5.au", "digit 5", 700, 250 },
    { "digit/6.au", "digit 6", 720, 250 },  { "digit/7.au", "digit 7", 740, 250 },
    { "digit/8.au", "digit 8", 760, 250 },  { "digit/9.au", "digit 9", 780, 250 },
    { "digit/dot.au", "digit dot", 900, 250 },
};

static int write_sound(const std::string &dir, const sound_file &s)
{
    std::string bytes = std::string("au:") + s.name + " ";
    if (bytes.size() % 2)
        bytes += ' ';                       /* the tone starts on a whole sample */
    int samples = RATE * s.ms / 1000;
    for (int i = 0; i < samples; i++) {
        /* fade in and out over 10 ms, so the start and end do not click */
        double edge = std::fmin(1.0, std::fmin(i, samples - i) / (RATE / 100.0));
        int v = (int)std::lround(9000 * edge * std::sin(2 * M_PI * s.hz * i / RATE));
        bytes += (char)((v >> 8) & 0xff);
        bytes += (char)(v & 0xff);
    }
    std::string path = dir + "/" + s.path;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "mksounds: %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mksounds <folder>\n");
        return 1;
    }
    std::string dir = argv[1];
    std::string digits = dir + "/digit/";
    for (size_t i = 1; i < digits.size(); i++)     /* the folder and those above it */
        if (digits[i] == '/')
            mkdir(digits.substr(0, i).c_str(), 0755);
    int rc = 0;
    for (const sound_file &s : sounds)
        if (write_sound(dir, s) < 0)
            rc = 1;
    return rc;
}
