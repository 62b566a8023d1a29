/*
 * ksip_rfc3264 - offer/answer matching against the device's codec table.
 * A remote offer is answered in three steps: prepare_answer writes a text skeleton with one
 * m-line per offered m-line and no formats, the caller parses it, then complete_answer adds
 * the chosen local format to each matched m-line.  The skeleton refuses to cut a line: a t= or
 * m= line longer than its limit fails with -1 rather than leaving a line without its end.
 * The traces on standard error are part of the daemon's field diagnostics; they are written
 * whatever the outcome and never carry more than the offer's own texts.
 *
 * Sections: the table, finding a local format, matching an m-line, the answer, printing.
 */
#include "sipparser/ksip_rfc3264.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/plog.h"
#include "sipparser/ksip_port.h"

// Keeps a table of local media records and uses it to pick formats for a remote offer and to build
// the text of the answer. A match starts from one offered m-line, looks up the rtpmap of each
// offered format and hands it to a find operation, which returns a pointer to a table record. The
// answer side uses the table only through the record the caller passes back in. The link between
// the two is the m-line index: the skeleton keeps the offer's order, so one index names the same
// line in the offer and in the answer. Apart from the table there is no state kept between calls.
#define RFC3264_TRACE(fmt, ...) \
    plog(stderr, PLOG_TRACE, PLOG_HERE, fmt __VA_OPT__(,) __VA_ARGS__)

constexpr char RFC3264_HEAD[] =
    "v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\nc=IN IP4 TOREPLACE\r\n";
// Pins the length of the head. With the seven characters of "t=0 0\r\n" the shortest skeleton
// start is 81 characters, and since append wants a spare byte beyond the NUL, dest needs at least
// 83 bytes for it.
static_assert(sizeof(RFC3264_HEAD) - 1 == 74);
// Five of these characters are fixed ("t=", the blank and the line end), which leaves 94 for the
// start and stop times together.
constexpr size_t RFC3264_T_LINE = 99;     /* longest t= line of the skeleton, line end included */
constexpr size_t RFC3264_M_LINE = 198;    /* longest m= line text, before its tail */

// A borrowed view of one of the table's arrays, so that reset and the walk can treat the four
// kinds alike. It owns nothing, and a write through places changes the table itself.
struct rfc3264_kind {
    sdp_media **places;
    int         count;
};

static const char    *txt(const char *s);
static int            kind_add(sdp_media **places, int count, sdp_media *med, int pos);
static int            kind_del(sdp_media **places, int count, int pos);
static void           kinds_of(ksip_rfc3264 *config, rfc3264_kind kinds[4]);
static const char    *encoding_of(const char *rtpmap);
static const char    *first_payload(const sdp_media *med);
static sdp_attribute *first_rtpmap(const sdp_media *med);
static sdp_media     *find_by_number(sdp_media **places, int count, const char *payload, bool trace);
static const char    *offered_rtpmap(const sdp_media *remote_med, const char *payload, bool trace);
static int            match_formats(ksip_rfc3264 *config, sdp_media *remote_med, sdp_media *tab[],
                                    bool audio);
static const char    *direction_tail(const sdp_media *med, char *port_char);
static int            append(char *dest, size_t size, size_t *len, const char *piece);
static int            append_times(sdp_message *remote_sdp, char *dest, size_t size, size_t *len);
static int            append_mline(const sdp_media *med, char *dest, size_t size, size_t *len);
static void           print_medias(sdp_media **places, int count, bool t38);

/* The traces and the table print show an absent text the way printf always has here. */
static const char *txt(const char *s)
{
    return s ? s : "(null)";
}

/* ---------------------------------------------------------------- the table */

int ksip_rfc3264_init(ksip_rfc3264 **config)
{
    *config = static_cast<ksip_rfc3264 *>(calloc(1, sizeof(ksip_rfc3264)));
    // calloc leaves each place null, and null is what marks a place as empty throughout. On
    // failure *config is null as well.
    return *config ? 0 : -1;
}

void ksip_rfc3264_free(ksip_rfc3264 *config)
{
    if (!config)
        return;
    ksip_rfc3264_reset_media(config);
    free(config);
}

// Frees the records but keeps the table, which can be filled again afterwards. Each place is freed
// on its own, so a record must not sit in two places at once.
int ksip_rfc3264_reset_media(ksip_rfc3264 *config)
{
    if (!config)
        return -1;
    rfc3264_kind kinds[4];
    kinds_of(config, kinds);
    for (const auto &k : kinds)
        for (int i = 0; i < k.count; i++) {
            sdp_media_free(k.places[i]);
            // Clearing the place is what allows a later reset or ksip_rfc3264_free to run over the
            // same table without freeing the record again.
            k.places[i] = nullptr;
        }
    return 0;
}

// The order set here is the numbering that ksip_rfc3264_get presents to callers. Swapping two
// kinds would change which record an index means.
static void kinds_of(ksip_rfc3264 *config, rfc3264_kind kinds[4])
{
    kinds[0] = { config->audio_medias, KSIP_RFC3264_MAX_AUDIO };
    kinds[1] = { config->video_medias, KSIP_RFC3264_MAX_VIDEO };
    kinds[2] = { config->t38_medias, KSIP_RFC3264_MAX_T38 };
    kinds[3] = { config->app_medias, KSIP_RFC3264_MAX_APP };
}

// Stores the pointer without copying it. On -1 nothing was stored, so the record still belongs to
// the caller. The three add operations differ only in the array and limit they pass.
static int kind_add(sdp_media **places, int count, sdp_media *med, int pos)
{
    if (!med || pos < -1 || pos >= count)
        return -1;
    if (pos == -1) {
        // Takes the lowest hole, not the end: with places 0 and 2 filled, the record goes to 1.
        // Reaching count means that the kind is full.
        for (pos = 0; pos < count && places[pos]; pos++)
            ;
        if (pos == count)
            return -1;
    }
    places[pos] = med;
    return 0;
}

// Leaves a hole and does not move later records down, so positions stay stable. The hole does end
// the walk of ksip_rfc3264_get for this kind: after deleting place 0 of three audio records, index
// 0 is no longer an audio record, though the find operations still see the other two. Deleting an
// empty place also returns 0.
static int kind_del(sdp_media **places, int count, int pos)
{
    if (pos < 0 || pos >= count)
        return -1;
    sdp_media_free(places[pos]);
    places[pos] = nullptr;
    return 0;
}

int ksip_rfc3264_add_audio_media(ksip_rfc3264 *config, sdp_media *med, int pos)
{
    return config ? kind_add(config->audio_medias, KSIP_RFC3264_MAX_AUDIO, med, pos) : -1;
}

int ksip_rfc3264_add_video_media(ksip_rfc3264 *config, sdp_media *med, int pos)
{
    return config ? kind_add(config->video_medias, KSIP_RFC3264_MAX_VIDEO, med, pos) : -1;
}

int ksip_rfc3264_add_t38_media(ksip_rfc3264 *config, sdp_media *med, int pos)
{
    return config ? kind_add(config->t38_medias, KSIP_RFC3264_MAX_T38, med, pos) : -1;
}

int ksip_rfc3264_del_audio_media(ksip_rfc3264 *config, int pos)
{
    return config ? kind_del(config->audio_medias, KSIP_RFC3264_MAX_AUDIO, pos) : -1;
}

int ksip_rfc3264_del_video_media(ksip_rfc3264 *config, int pos)
{
    return config ? kind_del(config->video_medias, KSIP_RFC3264_MAX_VIDEO, pos) : -1;
}

int ksip_rfc3264_del_t38_media(ksip_rfc3264 *config, int pos)
{
    return config ? kind_del(config->t38_medias, KSIP_RFC3264_MAX_T38, pos) : -1;
}

/* Counting stops at the first hole of each kind, unlike the find operations, which skip
 * holes: a record put behind a hole is matched but not listed in offers. */
sdp_media *ksip_rfc3264_get(ksip_rfc3264 *config, int i)
{
    if (!config || i < 0)
        return nullptr;
    rfc3264_kind kinds[4];
    kinds_of(config, kinds);
    // i counts down over the records of all kinds together. With two audio records and one video
    // record, i = 2 drops to 0 over the audio ones and the video record is returned.
    for (const auto &k : kinds)
        for (int j = 0; j < k.count && k.places[j]; j++)
            if (i-- == 0)
                return k.places[j];
    return nullptr;
}

int ksip_rfc3264_endof_media(ksip_rfc3264 *config, int i)
{
    if (!config)
        return -1;
    // Each call walks the table from its start, so an index means the same record only as long as
    // nothing is added or deleted in between.
    return ksip_rfc3264_get(config, i) ? 0 : 1;
}

int ksip_rfc3264_accept_codec(ksip_rfc3264 *config)
{
    return config ? 0 : -1;
}

int ksip_rfc3264_remove(ksip_rfc3264 *config)
{
    return config ? 0 : -1;
}

/* ---------------------------------------------------------------- finding a local format */

int str_n_cmp(const char *s1, const char *s2, const char *pattern)
{
    if (!s1 || !s2 || !pattern)
        return 0;
    // The pattern may stand anywhere in the texts, and 1 means a match, the reverse of strcmp's
    // convention.
    return strstr(s1, pattern) && strstr(s2, pattern) ? 1 : 0;
}

/* " PCMU/8000" out of "0 PCMU/8000": the encoding keeps its leading space. */
static const char *encoding_of(const char *rtpmap)
{
    // The result points into the given text and lives only as long as it does. It is null when the
    // text has no blank, which callers treat as no encoding.
    return rtpmap ? strchr(rtpmap, ' ') : nullptr;
}

// A table record is known by its first payload alone; further payloads in its list play no part in
// matching or in the answer.
static const char *first_payload(const sdp_media *med)
{
    return static_cast<const char *>(ksip_list_get(med->m_payloads, 0));
}

// Attributes without a value are passed over, so a returned attribute has both texts and
// complete_answer can copy them without checking again.
static sdp_attribute *first_rtpmap(const sdp_media *med)
{
    KSIP_LIST_FOREACH(it, med->a_attributes) {
        auto *a = static_cast<sdp_attribute *>(ksip_list_iterator_get(&it));
        if (a->a_att_field && a->a_att_value && strcasecmp(a->a_att_field, "rtpmap") == 0)
            return a;
    }
    return nullptr;
}

/* An offered format without an rtpmap is a static payload number: match it by number. */
static sdp_media *find_by_number(sdp_media **places, int count, const char *payload, bool trace)
{
    if (!payload)
        return nullptr;
    size_t len = strlen(payload);
    for (int i = 0; i < count; i++) {
        if (!places[i])
            continue;
        const char *local = first_payload(places[i]);
        if (!local)
            continue;
        if (trace)
            RFC3264_TRACE("compare between %s and %s\n", local, payload);
        // The whole number has to agree, so "8" does not find "18". The first fitting place wins.
        if (strlen(local) == len && strcasecmp(local, payload) == 0)
            return places[i];
    }
    return nullptr;
}

// With an rtpmap only the encoding decides and payload is ignored, because a dynamic number may
// differ between the two sides. An rtpmap without a blank finds nothing; there is no second try by
// number. Records are tried in place order, so the position in the table settles which of several
// loose matches is returned.
sdp_media *ksip_rfc3264_find_audio(ksip_rfc3264 *config, const char *payload, const char *rtpmap)
{
    if (!config)
        return nullptr;
    if (!rtpmap)
        return find_by_number(config->audio_medias, KSIP_RFC3264_MAX_AUDIO, payload, true);
    const char *offered = encoding_of(rtpmap);
    if (!offered)
        return nullptr;
    size_t offered_len = strlen(offered);
    for (sdp_media *med : config->audio_medias) {
        if (!med)
            continue;
        KSIP_LIST_FOREACH(it, med->a_attributes) {
            auto *a = static_cast<sdp_attribute *>(ksip_list_iterator_get(&it));
            if (!a->a_att_field || !a->a_att_value || strcasecmp(a->a_att_field, "rtpmap") != 0)
                continue;
            const char *local = encoding_of(a->a_att_value);
            if (!local)
                continue;
            // Comparing over the shorter text lets an extra channel count pass: local " PCMA/8000"
            // has 10 characters, and they equal the first 10 of the offered " PCMA/8000/1".
            size_t n = strlen(local) < offered_len ? strlen(local) : offered_len;
            // " G729/8000" and " G729A/8000" differ at their sixth character and fail the prefix
            // test, but both contain "729" and so match through the family test.
            if (strncasecmp(local, offered, n) == 0 || str_n_cmp(local, offered, "723") ||
                str_n_cmp(local, offered, "729"))
                return med;
        }
    }
    return nullptr;
}

// Stricter than the audio search: the whole encoding must be equal apart from case, so "
// H264/90000" does not match " H264/90000/1". Without an rtpmap it also goes by number, but
// without traces.
sdp_media *ksip_rfc3264_find_video(ksip_rfc3264 *config, const char *payload, const char *rtpmap)
{
    if (!config)
        return nullptr;
    if (!rtpmap)
        return find_by_number(config->video_medias, KSIP_RFC3264_MAX_VIDEO, payload, false);
    const char *offered = encoding_of(rtpmap);
    if (!offered)
        return nullptr;
    for (sdp_media *med : config->video_medias) {
        if (!med)
            continue;
        KSIP_LIST_FOREACH(it, med->a_attributes) {
            auto *a = static_cast<sdp_attribute *>(ksip_list_iterator_get(&it));
            if (!a->a_att_field || !a->a_att_value || strcasecmp(a->a_att_field, "rtpmap") != 0)
                continue;
            const char *local = encoding_of(a->a_att_value);
            if (local && strcasecmp(local, offered) == 0)
                return med;
        }
    }
    return nullptr;
}

sdp_media *ksip_rfc3264_find_t38(ksip_rfc3264 *, const char *, const char *)
{
    return nullptr;
}

sdp_media *ksip_rfc3264_find_app(ksip_rfc3264 *, const char *, const char *)
{
    return nullptr;
}

/* ---------------------------------------------------------------- matching an m-line */

/* The rtpmap value that names this payload: "96 G729/8000" for "96", never the one for "9". */
static const char *offered_rtpmap(const sdp_media *remote_med, const char *payload, bool trace)
{
    size_t plen = strlen(payload);
    KSIP_LIST_FOREACH(it, remote_med->a_attributes) {
        auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
        if (trace)
            RFC3264_TRACE("att_file = %s\n", txt(a->a_att_field));
        if (!a->a_att_field || !a->a_att_value || strncasecmp(a->a_att_field, "rtpmap", 6) != 0)
            continue;
        // Equality over plen characters proves that the value is at least that long, so reading
        // the character after them stays in bounds. For payload "9" the value "96 G729/8000"
        // passes the first test and fails the second, since '6' stands where the blank must be.
        if (strncmp(a->a_att_value, payload, plen) == 0 && a->a_att_value[plen] == ' ')
            return a->a_att_value;
    }
    return nullptr;
}

/* One entry per offered format that finds a local record, in the offer's order; a local
 * record can appear more than once.  Matches past the ninth are dropped. */
static int match_formats(ksip_rfc3264 *config, sdp_media *remote_med, sdp_media *tab[], bool audio)
{
    int n = 0;
    tab[0] = nullptr;
    if (!remote_med)
        return 0;
    KSIP_LIST_FOREACH(it, remote_med->m_payloads) {
        auto *payload = static_cast<const char *>(ksip_list_iterator_get(&it));
        // Null here is a normal result and sends the search to the payload number. For the formats
        // 0 and 96 with an rtpmap for 96 only, 0 is looked up by number and 96 by encoding.
        const char *rtpmap = offered_rtpmap(remote_med, payload, audio);
        sdp_media *found = audio ? ksip_rfc3264_find_audio(config, payload, rtpmap)
                                 : ksip_rfc3264_find_video(config, payload, rtpmap);
        // The limit keeps the last of the ten places free for the closing null.
        if (found && n < KSIP_RFC3264_RESULTS - 1)
            tab[n++] = found;
    }
    tab[n] = nullptr;
    // Finding nothing is not an error: the caller sees it from a null in tab[0].
    return 0;
}

int ksip_rfc3264_match_audio(ksip_rfc3264 *config, sdp_message *, sdp_media *remote_med,
                             sdp_media *audio_tab[])
{
    RFC3264_TRACE("CHECKPOINT!\n");
    if (!config) {
        // The array is ended even on failure, so a caller that reads it without looking at the
        // result finds it empty.
        audio_tab[0] = nullptr;
        return -1;
    }
    return match_formats(config, remote_med, audio_tab, true);
}

int ksip_rfc3264_match_video(ksip_rfc3264 *config, sdp_message *, sdp_media *remote_med,
                             sdp_media *video_tab[])
{
    if (!config) {
        video_tab[0] = nullptr;
        return -1;
    }
    return match_formats(config, remote_med, video_tab, false);
}

/* T.38 and application lines are answered by the caller from its own settings: nothing in
 * the table is matched against them. */
int ksip_rfc3264_match_t38(ksip_rfc3264 *config, sdp_message *, sdp_media *, sdp_media *t38_tab[])
{
    t38_tab[0] = nullptr;
    return config ? 0 : -1;
}

int ksip_rfc3264_match_app(ksip_rfc3264 *config, sdp_message *, sdp_media *, sdp_media *app_tab[])
{
    app_tab[0] = nullptr;
    return config ? 0 : -1;
}

// Looks at one offered m-line and fills at most the one array that belongs to its media type. A
// type that is missing or not among the four gives 0 with all arrays empty, so 0 alone does not
// mean that a format was found.
int ksip_rfc3264_match(ksip_rfc3264 *config, sdp_message *remote_sdp, sdp_media *audio_tab[],
                       sdp_media *video_tab[], sdp_media *t38_tab[], sdp_media *app_tab[],
                       int pos_media)
{
    // Done before any check, so the four arrays can be read after a -1 too.
    audio_tab[0] = video_tab[0] = t38_tab[0] = app_tab[0] = nullptr;
    if (!config)
        return -1;
    RFC3264_TRACE("CHECKPOINT\n");
    if (!remote_sdp || pos_media < 0)
        return -1;
    auto *med = static_cast<sdp_media *>(ksip_list_get(remote_sdp->m_medias, pos_media));
    if (!med)
        return -1;
    RFC3264_TRACE("remote_med->m_media=%s\n", txt(med->m_media));
    if (!med->m_media)
        return 0;
    // The results of the match calls can be ignored: they report only a null config, which was
    // ruled out above.
    if (strcasecmp(med->m_media, "audio") == 0)
        ksip_rfc3264_match_audio(config, remote_sdp, med, audio_tab);
    else if (strcasecmp(med->m_media, "video") == 0)
        ksip_rfc3264_match_video(config, remote_sdp, med, video_tab);
    else if (strcasecmp(med->m_media, "image") == 0)
        ksip_rfc3264_match_t38(config, remote_sdp, med, t38_tab);
    else if (strcasecmp(med->m_media, "application") == 0)
        ksip_rfc3264_match_app(config, remote_sdp, med, app_tab);
    return 0;
}

/* ---------------------------------------------------------------- the answer */

/* A piece fits only when one byte beyond its NUL stays free. */
static int append(char *dest, size_t size, size_t *len, const char *piece)
{
    size_t plen = strlen(piece);
    // With size 128 and 100 characters written, a piece of 26 fits (127 < 128) and one of 27 is
    // refused. A refused piece changes neither dest nor len, so the text stays terminated.
    if (*len + plen + 1 >= size)
        return -1;
    // The NUL is copied along but not counted in len, so the next piece overwrites it and the text
    // is complete after each step.
    memcpy(dest + *len, piece, plen + 1);
    *len += plen;
    return 0;
}

/* An offer without time lines (only one built by hand can be) still gets the head and a
 * "t=0 0", so the skeleton parses like any other. */
static int append_times(sdp_message *remote_sdp, char *dest, size_t size, size_t *len)
{
    int count = ksip_list_size(remote_sdp->t_descrs);
    if (append(dest, size, len, RFC3264_HEAD) != 0)
        return -1;
    if (count <= 0)
        return append(dest, size, len, "t=0 0\r\n");
    KSIP_LIST_FOREACH(it, remote_sdp->t_descrs) {
        auto *td = static_cast<sdp_time_descr *>(ksip_list_iterator_get(&it));
        char line[RFC3264_T_LINE + 1];
        // If either time is missing, both are replaced by 0; a line with a single time is not
        // written.
        int n = td->t_start_time && td->t_stop_time
                    ? snprintf(line, sizeof(line), "t=%s %s\r\n", td->t_start_time, td->t_stop_time)
                    : snprintf(line, sizeof(line), "t=0 0\r\n");
        if (n < 0 || (size_t)n > RFC3264_T_LINE)   /* a cut line would lose its line end */
            return -1;
        if (append(dest, size, len, line) != 0)
            return -1;
        KSIP_LIST_FOREACH(jt, td->r_repeats) {
            auto *rep = static_cast<const char *>(ksip_list_iterator_get(&jt));
            // Checks the whole repeat line at once: four characters for "r=" and the line end, the
            // rest for the NUL and spare room. The three appends below therefore cannot fail,
            // which is why their results are not looked at, and no partial r= line is left in
            // dest. A repeat of 13 characters at len 81 needs a size of at least 101.
            if (*len + strlen(rep) + 6 >= size)
                return -1;
            append(dest, size, len, "r=");
            append(dest, size, len, rep);
            append(dest, size, len, "\r\n");
        }
    }
    return 0;
}

/* The answer's direction mirrors the offer's; only a flag of exactly eight letters counts, so
 * "sendonly:x" or "sendonlyx" leave the answer two-way. */
static const char *direction_tail(const sdp_media *med, char *port_char)
{
    // Each tail starts with the line end that closes the m-line, since the m= text is written
    // without one. Only an inactive offer gets port 0 straight away; the others get the 'X' that
    // the caller replaces.
    static const struct { const char *offered; const char *tail; char port; } directions[] = {
        { "sendonly", "\r\na=recvonly\r\n", 'X' },
        { "recvonly", "\r\na=sendonly\r\n", 'X' },
        { "sendrecv", "\r\n", 'X' },
        { "inactive", "\r\na=inactive\r\n", '0' },
    };
    *port_char = 'X';
    // The first direction attribute in the list decides, and later ones are not looked at.
    KSIP_LIST_FOREACH(it, med->a_attributes) {
        auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&it));
        if (a->a_att_value || !a->a_att_field || strlen(a->a_att_field) != 8)
            continue;
        for (const auto &d : directions)
            if (strcasecmp(a->a_att_field, d.offered) == 0) {
                *port_char = d.port;
                return d.tail;
            }
    }
    // No direction attribute gives the same tail as "sendrecv".
    return "\r\n";
}

// The m= text ends in a blank where the formats would follow. An offered audio line marked
// sendonly becomes "m=audio X RTP/AVP \r\na=recvonly\r\n", and with a port count of 2 the port
// reads "X/2".
static int append_mline(const sdp_media *med, char *dest, size_t size, size_t *len)
{
    if (!med->m_media || !med->m_proto)
        return -1;
    char port_char;
    const char *tail = direction_tail(med, &port_char);
    char line[RFC3264_M_LINE + 1];
    int n = med->m_number_of_port
                ? snprintf(line, sizeof(line), "m=%s %c/%s %s ", med->m_media, port_char,
                           med->m_number_of_port, med->m_proto)
                : snprintf(line, sizeof(line), "m=%s %c %s ", med->m_media, port_char,
                           med->m_proto);
    // snprintf returns the length the full text would have had, so a larger value means that the
    // line was cut in the buffer. It is refused before anything of it reaches dest.
    if (n < 0 || (size_t)n > RFC3264_M_LINE)
        return -1;
    if (append(dest, size, len, line) != 0)
        return -1;
    return append(dest, size, len, tail);
}

int ksip_rfc3264_prepare_answer(ksip_rfc3264 *config, sdp_message *remote_sdp, char *dest,
                                int size)
{
    if (!config || !remote_sdp || !dest || size <= 0)
        return -1;
    // Makes dest a valid empty text, even if the head itself does not fit.
    dest[0] = '\0';
    size_t len = 0;
    if (append_times(remote_sdp, dest, (size_t)size, &len) != 0)
        return -1;
    // Writes a line for each offered m-line, also for those no local format will match, because an
    // answer must have as many m-lines as its offer, in the same order. complete_answer relies on
    // this when it uses one index for both messages.
    KSIP_LIST_FOREACH(it, remote_sdp->m_medias) {
        auto *med = static_cast<const sdp_media *>(ksip_list_iterator_get(&it));
        if (append_mline(med, dest, (size_t)size, &len) != 0)
            return -1;
    }
    return 0;
}

// Adds one format per call, so a caller that accepts several calls it once for each record. The
// offer is used only to check that it has an m-line at this index.
int ksip_rfc3264_complete_answer(ksip_rfc3264 *config, sdp_message *remote_sdp,
                                 sdp_message *local_sdp, sdp_media *med, int mline)
{
    if (!config || !remote_sdp || !local_sdp || !med || mline < 0)
        return -1;
    if (!ksip_list_get(remote_sdp->m_medias, mline))
        return -1;
    auto *answer = static_cast<sdp_media *>(ksip_list_get(local_sdp->m_medias, mline));
    if (!answer)
        return -1;
    const sdp_attribute *rtpmap = first_rtpmap(med);
    const char *payload = first_payload(med);
    if (!rtpmap || !payload)
        return -1;
    // The texts are copied because the table keeps its record and the answer must own what is put
    // in its lists.
    char *fmt = ksip_strdup(payload);
    sdp_attribute *attr = nullptr;
    if (!fmt || sdp_attribute_init(&attr) != 0) {
        free(fmt);
        return -1;
    }
    attr->a_att_field = ksip_strdup(rtpmap->a_att_field);
    attr->a_att_value = ksip_strdup(rtpmap->a_att_value);
    // The sizes from before the adds serve twice: an add succeeded only if it returns one more
    // than the old size, and the old size is also the index of the new last entry. With no
    // payloads yet, success returns 1 and the entry is at 0.
    int npay = ksip_list_size(answer->m_payloads);
    int natt = ksip_list_size(answer->a_attributes);
    // The order of the tests matters: the payload is added only once both attribute texts exist.
    // In this branch fmt is therefore not in the list and can simply be freed.
    if (!attr->a_att_field || !attr->a_att_value ||
        ksip_list_add(answer->m_payloads, fmt, -1) != npay + 1) {
        free(fmt);
        sdp_attribute_free(attr);
        return -1;
    }
    // From here on fmt is in the answer's list, so a failure has to take it out again before
    // freeing it, or the list would keep a dangling pointer.
    if (ksip_list_add(answer->a_attributes, attr, -1) != natt + 1) {
        ksip_list_remove(answer->m_payloads, npay);   /* leave the answer as it was */
        free(fmt);
        sdp_attribute_free(attr);
        return -1;
    }
    return 0;
}

/* ---------------------------------------------------------------- printing */

static void print_medias(sdp_media **places, int count, bool t38)
{
    for (int i = 0; i < count; i++) {
        const sdp_media *med = places[i];
        // Skips holes and goes on, so a record behind a hole is printed even though
        // ksip_rfc3264_get does not reach it.
        if (!med)
            continue;
        // Used for T.38 and application records alike: a fixed X stands where the other kinds show
        // their first payload.
        if (t38)
            PLOG_OUT("m=%s %s %s X\n", txt(med->m_media), txt(med->m_port), txt(med->m_proto));
        else
            PLOG_OUT("\tm=%s %s %s %s\n", txt(med->m_media), txt(med->m_port), txt(med->m_proto),
                   txt(first_payload(med)));
        KSIP_LIST_FOREACH(jt, med->a_attributes) {
            auto *a = static_cast<const sdp_attribute *>(ksip_list_iterator_get(&jt));
            // An attribute without a value still gets the colon: "sendrecv" prints as
            // "a=sendrecv:(null)".
            PLOG_OUT("\ta=%s:%s\n", txt(a->a_att_field), txt(a->a_att_value));
        }
        PLOG_OUT("\n");
    }
}

// The four headings are printed even for kinds without records, so an empty table still gives
// output.
int __ksip_rfc3264_print_codecs(ksip_rfc3264 *config)
{
    if (!config)
        return -1;
    PLOG_OUT("Audio codecs Supported:\n");
    print_medias(config->audio_medias, KSIP_RFC3264_MAX_AUDIO, false);
    PLOG_OUT("Video codecs Supported:\n");
    print_medias(config->video_medias, KSIP_RFC3264_MAX_VIDEO, false);
    PLOG_OUT("t38 configs Supported:\n");
    print_medias(config->t38_medias, KSIP_RFC3264_MAX_T38, true);
    PLOG_OUT("Application config Supported:\n");
    print_medias(config->app_medias, KSIP_RFC3264_MAX_APP, true);
    return 0;
}
