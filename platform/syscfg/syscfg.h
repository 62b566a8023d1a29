/*
 * syscfg - the device's configuration store: named text values ("SIP_PROXY", "LANG",
 * "SIP_CONTACT0_LOGIN") that every program reads and that survive a restart.
 * Each process works on its own view of the store.  setsyscfg changes the view at once;
 * syscfg_save publishes the keys this process changed, merged into what the other programs
 * saved meanwhile; a read notices a newer save and takes over the keys not changed here.
 * A text returned by getsyscfg belongs to the store and stays valid until this process writes
 * that key, reloads or resets the store, or the key changes in two saves of other programs.
 * Keys beginning with '@' are computed from the running system and cannot be set.
 */
#pragma once

#include <cstddef>

constexpr size_t SYSCFG_KEY_MAX   = 128;    /* longest key, in bytes */
constexpr size_t SYSCFG_VALUE_MAX = 4096;   /* longest value, in bytes */

/* Where the values are kept (through devpath).  The lock, the temporary files and the last good
 * copy (SYSCFG_FILE ".last", written by every save with the same text as the file) sit beside
 * it.  A damaged file (one cut short among others) reads as that copy, or as the factory values
 * when the copy is damaged too. */
constexpr const char *SYSCFG_FILE = "/etc/syscfg.conf";

/* The value of key, or NULL when it is not set (or key is NULL).  "@eth0_ip" is the Ethernet
 * address as dotted text: eth0's, else the first non-loopback IPv4 address of the host. */
const char *getsyscfg(const char *key);

/* Sets key to a copy of value in this process's view.  0, or -1 when the store refuses it:
 * a NULL or empty key, a key longer than SYSCFG_KEY_MAX - 1, with a blank, a control
 * character or '=' in it or beginning with '@' or '#', a NULL value or one of
 * SYSCFG_VALUE_MAX bytes or more. */
int setsyscfg(const char *key, const char *value);

/* Makes the keys set in this process survive a restart and reach the other programs.  Keys
 * other programs saved meanwhile are kept.  The file is replaced whole (a temporary file,
 * synced, renamed over it), so a crash leaves the old or the new values, never a mix; the last
 * good copy is then replaced the same way.  0, or -1 after a logged error, the values then
 * staying unsaved; a file that exists but cannot be read is never saved over. */
int syscfg_save(void);

/* Brings changed network settings into effect.  The host's network belongs to the host, so
 * there is nothing to change here; 0. */
int syscfg_apply(void);

/* Forgets what this process set and did not save, and reads the saved values again (from the
 * last good copy when the file is damaged, which is logged).  0, or -1 when the file exists but
 * cannot be read (the view is then left as it was). */
int syscfg_reload(void);

/* Puts the factory values in place of every value in this view; the next syscfg_save makes
 * them (and whatever is set after the reset) the saved store.  0. */
int syscfg_reset(void);

/* ---- for the store's own tool and its tests ---- */

/* Calls fn once per key set in this view, in key order (computed keys are not listed). */
void syscfg_foreach(void (*fn)(const char *key, const char *value, void *arg), void *arg);

/* The factory values, as the text of a store file. */
const char *syscfg_factory_text(void);

/* Reads the text of a store file: one "KEY=value" per line, '#' lines (the count line that
 * closes a saved file among them) and blank lines skipped, "\n", "\r" and "\\" in values decoded; lines with a bad key or an over-long value
 * are skipped.  Calls fn for each pair in file order (a repeated key: the last one counts). */
void syscfg_parse_text(const char *text, size_t len,
                       void (*fn)(const char *key, const char *value, void *arg), void *arg);

/* 1 when key may be set with setsyscfg, else 0. */
int syscfg_key_ok(const char *key);
