/*
 * reg_clock - the device's clock set from the Date of its registrar's answers.
 * The clock is set through the replaceable wall-clock setter of ptime, never with
 * settimeofday directly, so tests move the fake clock and never the host's.  Setting it moves
 * the stack's transaction deadlines, which follow the wall clock; the daemon's own timers
 * follow the monotonic one and do not move.
 */
#pragma once

struct ksip_message;
struct ksip_transaction;
struct phone;

/* On its first call only: TZ becomes "GMT+0" (overwriting) and tzset runs, so mktime reads
 * a Date as UTC.  Later calls do nothing. */
void set_tz(void);

/* The clock from a Date value "Tue, 15 Nov 1994 08:12:31 GMT" (the day name, day, month,
 * year and time are read; the zone is taken to be GMT).  Logs the step it makes.  0, or -1
 * when the value does not read or the setter refuses (logged). */
int reg_clock_set_from_date(const char *date);

/* With --update-systime: the clock from the Date of response, the 200 to the REGISTER
 * transaction tr, but only when that datagram came from where the REGISTER went (the address
 * of the transaction's destination, or the phone's server address for a name).  Anyone else
 * on the path could otherwise move the clock, and with it every log and call record time.
 * 0 when the clock was set, -1 otherwise. */
int reg_clock_update(phone *p, ksip_transaction *tr, ksip_message *response);
