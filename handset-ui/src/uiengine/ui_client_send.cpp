/*
 * ui_client_send - the packets vopui sends panod: screens, menus, prompts, icons, panel words.
 * Every packet is built in a buffer of its own and written with one write; nothing is queued,
 * so a sender returns only once its packets are in the socket.  The prompt senders are a
 * sequence of packets whose later members depend on the arguments; the rule for the result
 * of a sequence lives in send_sequence alone.
 */
#include "uiengine/ui_client.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <string>
#include <sys/socket.h>

#include "base/nothrow.h"
#include "uiengine/ui_client_private.h"

char last_content[UI_LAST_CONTENT];

struct ui_packet {
    char        type;
    const char *payload;          /* NULL: this member of the sequence is not sent */
    size_t      len;
};

static int  send_packet(int fd, char type, const char *payload, size_t len);
static int  send_text(int fd, char type, const char *text);
static int  send_sequence(int fd, const ui_packet *packets, size_t count);
static int  send_prompt(ui_client *ctx, char prompt_type, const char *prompt, const char *charset,
                        int maxlen, const char *initial);
static int  send_items(ui_client *ctx, char type, const char *const *items, int echo);
static void keep_content(const char *text);

/* ---- packets ------------------------------------------------------------------------------- */

char *ui_client_make_packet(char type, const char *payload, size_t n, size_t *len)
{
    if (n > UI_PAYLOAD_MAX)
        return nullptr;
    char *p = static_cast<char *>(malloc(UI_PACKET_HEAD + n + 1));
    if (!p)
        return nullptr;
    p[0] = type;
    snprintf(p + 1, 5, "%04zu", n);
    if (n)
        memcpy(p + UI_PACKET_HEAD, payload, n);
    p[UI_PACKET_HEAD + n] = '\0';
    *len = UI_PACKET_HEAD + n;
    return p;
}

int ui_client_write_packet(int fd, char *packet, size_t len)
{
    /* send rather than write: a panod that has gone costs this packet, not the process
     * (SIGPIPE), whether or not the loop was set up to ignore it. */
    ssize_t n;
    do
        n = send(fd, packet, len, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    free(packet);
    if (n < 0) {
        EVLOG(1, "SYS ERROR: %m");
        return -1;
    }
    return (int)n;
}

/* 0 when the packet cannot be built, -1 when its write fails, else the bytes written. */
static int send_packet(int fd, char type, const char *payload, size_t len)
{
    size_t plen;
    char *p = ui_client_make_packet(type, payload, len, &plen);
    if (!p)
        return 0;
    return ui_client_write_packet(fd, p, plen);
}

static int send_text(int fd, char type, const char *text)
{
    if (!text)
        text = "";
    return send_packet(fd, type, text, strlen(text));
}

/* The members with a payload, in order.  A member that cannot be built ends the sequence with
 * 0; a failed write of the first ends it with -1; later failed writes go on. */
static int send_sequence(int fd, const ui_packet *packets, size_t count)
{
    int rc = 0;
    bool first = true;
    for (size_t i = 0; i < count; i++) {
        if (!packets[i].payload)
            continue;
        rc = send_packet(fd, packets[i].type, packets[i].payload, packets[i].len);
        if (rc == 0)
            return 0;
        if (rc < 0 && first)
            return -1;
        first = false;
    }
    return rc;
}

/* ---- screens ------------------------------------------------------------------------------- */

static void keep_content(const char *text)
{
    snprintf(last_content, sizeof last_content, "%s", text ? text : "");
}

int ui_client_display(ui_client *ctx, const char *text)
{
    keep_content(text);
    return send_text(ctx->display_fd, 'T', text);
}

int ui_client_display_menu(ui_client *ctx, const char *text)
{
    keep_content(text);
    return send_text(ctx->display_fd, 'w', text);
}

int ui_client_display2(ui_client *ctx, const char *text)
{
    return send_text(ctx->display_fd2, 'T', text);
}

int ui_client_redisplay(ui_client *ctx)
{
    int rc = send_text(ctx->display_fd, 'T', last_content);
    last_content[0] = '\0';
    return rc;
}

/* The items translated and joined by line feeds.  A joined text longer than the menu buffer
 * holds is refused as any payload too long is: nothing is sent and the result is 0. */
static int send_items(ui_client *ctx, char type, const char *const *items, int echo)
{
    std::string text;
    bool built = nothrow_call(false, [&] {
        for (size_t i = 0; items && items[i]; i++) {
            if (echo)
                printf("%s\n", items[i]);
            text += dcgettext(nullptr, items[i], LC_MESSAGES);
            text += '\n';
            if (text.size() >= UI_MENU_TEXT)
                return false;
        }
        if (!text.empty())
            text.pop_back();
        return true;
    });
    if (!built)
        return 0;
    return send_packet(ctx->display_fd, type, text.data(), text.size());
}

int ui_client_menu(ui_client *ctx, const char *const *items)
{
    return send_items(ctx, 'M', items, 1);
}

int ui_client_record_menu(ui_client *ctx, const char *const *items)
{
    return send_items(ctx, 'R', items, 0);
}

/* ---- prompts ------------------------------------------------------------------------------- */

static int send_prompt(ui_client *ctx, char prompt_type, const char *prompt, const char *charset,
                       int maxlen, const char *initial)
{
    if (!prompt)
        prompt = "";
    bool method = charset && (strcmp(charset, "DTMF") == 0 || strcmp(charset, "ALPHABET") == 0);
    char len_text[16];
    snprintf(len_text, sizeof len_text, "%d", maxlen);
    const ui_packet seq[] = {
        { prompt_type, prompt, strlen(prompt) },
        { 'S', method ? charset : nullptr, method ? strlen(charset) : 0 },
        { 'm', initial && *initial ? initial : nullptr, initial ? strlen(initial) : 0 },
        { 'L', maxlen > 0 ? len_text : nullptr, strlen(len_text) },
    };
    return send_sequence(ctx->display_fd, seq, sizeof seq / sizeof seq[0]);
}

int ui_client_input(ui_client *ctx, const char *prompt, const char *charset, int maxlen)
{
    return send_prompt(ctx, 'I', prompt, charset, maxlen, nullptr);
}

int ui_client_input2(ui_client *ctx, const char *prompt, const char *charset, int maxlen,
                     const char *initial)
{
    return send_prompt(ctx, 'i', prompt, charset, maxlen, initial);
}

int ui_client_input_password(ui_client *ctx, const char *prompt, const char *charset, int maxlen)
{
    return send_prompt(ctx, 'P', prompt, charset, maxlen, nullptr);
}

int ui_client_input_password2(ui_client *ctx, const char *prompt, const char *charset, int maxlen,
                              const char *initial)
{
    return send_prompt(ctx, 'p', prompt, charset, maxlen, initial);
}

int ui_client_menu_input_password2(ui_client *ctx, const char *prompt, const char *charset,
                                   int maxlen, const char *initial)
{
    return send_prompt(ctx, 'P', prompt, charset, maxlen, initial);
}

/* ---- icons and panel words ----------------------------------------------------------------- */

int ui_client_show_icon_on(ui_client *ctx, const char *name)
{
    return send_text(ctx->display_fd, 'N', name);
}

int ui_client_show_icon_off(ui_client *ctx, const char *name)
{
    return send_text(ctx->display_fd, 'F', name);
}

int ui_client_icon(ui_client *ctx, const uint8_t icon[2])
{
    return send_packet(ctx->display_fd, 'B', reinterpret_cast<const char *>(icon), 2);
}

int ui_load_wallpaper(ui_client *ctx, const char *text)
{
    return send_text(ctx->display_fd, 'W', text);
}

int ui_client_lock_oled(ui_client *ctx, const char *word)
{
    return send_text(ctx->display_fd, 'o', word);
}
