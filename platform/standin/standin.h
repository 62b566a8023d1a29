/*
 * standin - what the host stand-ins of the device's drivers share: their logs, their state
 * files, their fault switches and the control FIFO through which a person or a test throws
 * those switches while the program runs.
 *
 * A stand-in lives inside the program that opened the device, so it has no loop of its own:
 * its FIFO is one more descriptor of the program's event loop, and whatever it does later (a
 * driver's report a set time after a request, a codec draining its buffer) is a timer of that
 * loop, on the program's clock.  Tests on the fake clock therefore see a stand-in's reports at
 * exact times, and a stand-in of a program that runs no loop never reports late: it says
 * nothing at all.
 *
 * Log lines are "<ms> <text>": the monotonic clock when the request came, then the request
 * decoded.  Files are device paths under DEVICE_ROOT; a log that cannot be written must not
 * stop the device, so every write here is best effort.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

/* Appends "<ms> <text>\n" to the file at the device path with one write (folders made). */
void standin_log(const char *path, const std::string &text);

/* Replaces the file at the device path with text, through a temporary file and a rename, so a
 * reader never sees half of it. */
void standin_save(const char *path, const std::string &text);

/* 1 when the device node's file exists under DEVICE_ROOT: a host "has" a device when its node
 * is there, as the make-run script and the tests put it.  Else 0 with errno ENOENT. */
int standin_node_exists(const char *path);

/* The words of a switch line, split on blanks. */
std::vector<std::string> standin_words(const std::string &line);

/* errno of a name ("EIO", "ENOSYS", ...), or 0 for a name not in the short list the switches
 * take; and the name of an errno value ("E<number>" for one not in that list). */
int         standin_errno(const std::string &name);
std::string standin_errno_name(int err);

/* What fails, and how: keys are a stand-in's own names ("4", "read", "pin 19"). */
struct standin_faults {
    std::map<std::string, int> fail;   /* name -> errno */
};

/* The errno a call named `what` fails with now, or 0. */
int standin_fault(const standin_faults *f, const std::string &what);

/*
 * The fault switches every stand-in takes, from the words of one line:
 *   fail <what...> [ERRNO]    the named call fails from now on (EIO unless an errno is named)
 *   clear [<what...>]         that call, or every call, works again
 * 1 when the line was one of these and applied, 0 when it is another switch, -1 when it is one
 * of these but malformed (nothing changes).
 */
int standin_fault_switch(standin_faults *f, const std::vector<std::string> &words);

/* A control FIFO of switch lines, read inside the program's event loop. */
struct standin_fifo {
    const char  *path;                        /* device path, "/tmp/vpdsp.ctl" */
    const char  *log;                         /* device path of the log that notes bad lines */
    int        (*apply)(const std::string &line);   /* 0, or -1 for a line it does not know */
    int          fd;                          /* -1 until opened */
    std::string  host;                        /* the host path it was made at */
    std::string  in;                          /* a line not yet ended */
};

/*
 * Makes the FIFO under the device root when it is missing, opens it (read and write, so it
 * never reports end of file) and registers it with the event loop.  Called at every open of a
 * device: a new device root (the next test) moves it, and a loop started afresh gets it back.
 * 0, or -1 when the FIFO cannot be made (the stand-in then works without switches).
 */
int standin_fifo_open(standin_fifo *f);

/* Unregisters and closes it; the FIFO's file stays for the next run. */
void standin_fifo_close(standin_fifo *f);

/* Applies every whole line of text, as if it had come through the FIFO; a line the stand-in
 * does not know is noted in its log.  For the FIFO's own reader and for tests.  0, or -1 when
 * a line was refused. */
int standin_fifo_feed(standin_fifo *f, const std::string &text);
