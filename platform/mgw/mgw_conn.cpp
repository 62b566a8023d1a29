/*
 * mgw_conn - the requests of one connection (one media session) and their replies.
 * Bodies are read here with this file's own readers: little-endian integers, socket addresses
 * as 4 address and 2 port bytes in network order, names in 32 zero-padded bytes.  A request
 * that is short, unknown or names a channel the session does not hold gets an error reply
 * (code 0 and a NUL-terminated text), as the device's gateway answers.
 */
#include "mgw.h"

#include "base/ptime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns one request body into one reply: mgw_conn_request applies the fault switches for its code,
// lets answer pick the handler, logs both sides and sends the packet or parks it in the
// connection. Handlers read the fields behind the code byte, change the session's channels or
// attributes, and return a reply holding the body and extra log fields. A successful reply carries
// the request code plus one, and a failure carries code 0 with a text. A parked reply is sent
// later by mgw_conn_flush, and until then the caller must hand in no further request of that
// connection.
constexpr size_t SIN = 6, FMT = 51, CHANNEL = 33, CHANNEL_FMT = CHANNEL + FMT;

// The casts come before the shifts so that a top byte of 0x80 or more does not shift into the sign
// bit of an int. Bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

// Exactly 32 bytes whatever the length: shorter names are padded with zeros, longer ones are cut,
// and a name of 32 bytes or more has no NUL.
void put_name(std::vector<uint8_t> &out, const std::string &name)
{
    for (size_t i = 0; i < 32; i++)
        out.push_back(i < name.size() ? (uint8_t)name[i] : 0);
}

// Address and port stay in network order, just as sockaddr_in wants them, so nothing is swapped.
// memcpy is used because p may be unaligned; the caller has checked that 6 bytes are there.
sockaddr_in get_sin(const uint8_t *p)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    memcpy(&sa.sin_addr.s_addr, p, 4);
    memcpy(&sa.sin_port, p + 4, 2);
    return sa;
}

void put_sin(std::vector<uint8_t> &out, const sockaddr_in &sa)
{
    const auto *a = reinterpret_cast<const uint8_t *>(&sa.sin_addr.s_addr);
    const auto *port = reinterpret_cast<const uint8_t *>(&sa.sin_port);
    out.insert(out.end(), a, a + 4);
    out.insert(out.end(), port, port + 2);
}

bool sin_set(const sockaddr_in &sa)
{
    return sa.sin_addr.s_addr != 0 || sa.sin_port != 0;
}

/* One codec the gateway offers: name, payload type, bit rate, frame bytes, samples per frame,
 * frames per packet, ms per frame. */
struct codec_row { const char *name; int pt, rate, bytes, samples, frames, ms; };
// The rows go out in this order. Frames times ms is the length of a packet: 20 x 1 for ulaw, 2 x
// 10 for g729, 1 x 30 for g7231.
const codec_row codecs[] = {
    { "ulaw", 0, 65536, 8, 8, 20, 1 },
    { "alaw", 8, 65536, 8, 8, 20, 1 },
    { "g729", 18, 8192, 10, 80, 2, 10 },
    { "g7231", 4, 6554, 24, 240, 1, 30 },
    { "gsm", 3, 13200, 33, 160, 1, 20 },
};

// Must add up to FMT: 32 + 1 + 4 + 1 + 4 + 4 x 2 + 1 = 51 bytes. The payload type lands at offset
// 32, where the handlers read it back from a channel's fmt.
void put_fmt(std::vector<uint8_t> &out, const codec_row &c)
{
    put_name(out, c.name);
    out.push_back((uint8_t)c.pt);
    put32(out, (uint32_t)c.rate);
    out.push_back(0);
    put32(out, 8000);
    put16(out, (uint32_t)c.bytes);
    put16(out, (uint32_t)c.samples);
    put16(out, (uint32_t)c.frames);
    put16(out, (uint32_t)c.ms);
    out.push_back(0);
}

/* The description: the gateway's name, a reserved byte, a value byte, one audio device. */
std::vector<uint8_t> gateway_info(const mgw *g)
{
    std::vector<uint8_t> out;
    put_name(out, g->name);
    out.push_back(0);
    out.push_back(0);
    out.push_back(1);                                   /* devices */
    out.push_back(1);                                   /* kind: audio */
    put_name(out, "audio0");
    // The count comes from the table, so a new row needs no change here. With five codecs the
    // description is 69 + 5 x 51 = 324 bytes.
    out.push_back((uint8_t)(sizeof codecs / sizeof codecs[0]));
    for (const auto &c : codecs)
        put_fmt(out, c);
    return out;
}

// Writes 4 + 4 + 1 + 4 x 6 = 33 bytes, or 84 once the channel has a format; read_channel expects
// the same layout.
void put_channel(std::vector<uint8_t> &out, const mgw_channel &ch)
{
    put32(out, (uint32_t)ch.id);
    put32(out, (uint32_t)ch.kind);
    out.push_back(ch.mode);
    put_sin(out, ch.local_rtp);
    put_sin(out, ch.local_rtcp);
    put_sin(out, ch.remote_rtp);
    put_sin(out, ch.remote_rtcp);
    if (ch.has_fmt)
        out.insert(out.end(), ch.fmt, ch.fmt + FMT);
}

/* Takes the fields a phone may set from a channel record of len bytes; false when the length
 * is neither 33 nor 84 or more. */
bool read_channel(const uint8_t *p, size_t len, mgw_channel *ch, int32_t *id)
{
    // Lengths from 34 to 83 would mean a cut format and are refused; bytes beyond 84 are ignored.
    if (len != CHANNEL && len < CHANNEL_FMT)
        return false;
    *id = (int32_t)le32(p);
    ch->kind = (int32_t)le32(p + 4);
    ch->mode = p[8];
    // The two local addresses at offsets 9 and 15 are skipped, since the gateway chooses those
    // itself. The remote ones start at 9 + 12 = 21 and 27, and the record without a format ends at
    // 33.
    ch->remote_rtp = get_sin(p + 9 + 2 * SIN);
    ch->remote_rtcp = get_sin(p + 9 + 3 * SIN);
    if (len >= CHANNEL_FMT) {
        ch->has_fmt = true;
        memcpy(ch->fmt, p + CHANNEL, FMT);
    }
    return true;
}

std::string channel_fields(const mgw_channel &ch)
{
    std::string f = ",\"channel\":" + std::to_string(ch.id) + ",\"mode\":" + std::to_string(ch.mode);
    if (sin_set(ch.remote_rtp))
        f += ",\"remote_rtp\":\"" + mgw_addr_text(ch.remote_rtp) + "\"";
    if (sin_set(ch.remote_rtcp))
        f += ",\"remote_rtcp\":\"" + mgw_addr_text(ch.remote_rtcp) + "\"";
    if (ch.has_fmt) {
        // The name may fill all 32 bytes without a NUL, so the search for its end is bounded.
        std::string name(reinterpret_cast<const char *>(ch.fmt), strnlen(reinterpret_cast<const char *>(ch.fmt), 32));
        f += ",\"fmt\":" + mgw_json_text(name) + ",\"pt\":" + std::to_string(ch.fmt[32]);
    }
    return f;
}

// The pointer belongs to the session and is valid until that channel is closed; adding other
// channels does not move it, as the list holds unique_ptrs.
mgw_channel *find_channel(mgw_conn *c, int32_t id)
{
    for (auto &ch : c->channels)
        if (ch->id == id)
            return ch.get();
    return nullptr;
}

struct reply {
    std::vector<uint8_t> body;
    std::string          fields;                /* for the log of the request */
};

reply error(const std::string &text)
{
    reply r;
    // Zero-filled with two bytes to spare, which leaves the NUL in place behind the copied text:
    // "busy" makes 6 bytes, code, four letters and NUL.
    r.body.assign(text.size() + 2, 0);                  /* code, text, NUL */
    r.body[0] = MGW_ERROR_REPLY;
    memcpy(r.body.data() + 1, text.data(), text.size());
    r.fields = ",\"error\":" + mgw_json_text(text);
    return r;
}

reply open_channel(mgw *g, mgw_conn *c, const uint8_t *p, size_t len)
{
    auto ch = std::make_unique<mgw_channel>();
    int32_t id;
    if (!read_channel(p, len, ch.get(), &id))
        return error("bad channel info of " + std::to_string(len) + " bytes");
    ch->id = id;
    // The duplicate and limit checks run before mgw_media_open, so a request refused by them binds
    // no ports.
    if (find_channel(c, id))
        return error("channel " + std::to_string(id) + " is open");
    if (c->channels.size() >= (size_t)MGW_MAX_CHANNELS)
        return error("no more channels in this session");
    if (mgw_media_open(g, ch.get()) < 0)
        return error(std::string("no RTP port: ") + strerror(errno));
    // The reply is built before the move below, which leaves ch empty. It is also the way the
    // phone learns the local ports just bound.
    reply r;
    r.body.push_back(4);
    put_channel(r.body, *ch);
    r.fields = channel_fields(*ch) + ",\"local_rtp\":\"" + mgw_addr_text(ch->local_rtp) + "\"";
    c->channels.push_back(std::move(ch));
    return r;
}

reply set_channel(mgw_conn *c, const uint8_t *p, size_t len)
{
    if (len < 4)
        return error("short request");
    mgw_channel *ch = find_channel(c, (int32_t)le32(p));
    if (!ch)
        return error("no channel " + std::to_string((int32_t)le32(p)));
    // Parsed into a scratch channel first, so a bad record leaves the real one untouched. The id
    // in front of the record selects the channel; the one inside the record is ignored.
    mgw_channel given;
    int32_t id;
    if (!read_channel(p + 4, len - 4, &given, &id))
        return error("bad channel info of " + std::to_string(len - 4) + " bytes");
    if (given.mode == 0 && given.has_fmt) {
        /* Mode 0 names the telephone-event payload of the channel and nothing else: the voice
         * set-up (mode, addresses, codec) stays as it is. */
        ch->te_pt = given.fmt[32];
        reply r;
        r.body.push_back(6);
        put32(r.body, (uint32_t)ch->id);
        put_channel(r.body, *ch);
        r.fields = channel_fields(*ch) + ",\"te_pt\":" + std::to_string(ch->te_pt);
        return r;
    }
    ch->kind = given.kind;
    ch->mode = given.mode;
    ch->remote_rtp = given.remote_rtp;
    ch->remote_rtcp = given.remote_rtcp;
    // A record without a format keeps the codec set earlier.
    if (given.has_fmt) {
        ch->has_fmt = true;
        memcpy(ch->fmt, given.fmt, FMT);
    }
    reply r;
    r.body.push_back(6);
    put32(r.body, (uint32_t)ch->id);
    put_channel(r.body, *ch);
    r.fields = channel_fields(*ch);
    return r;
}

reply enable_channel(mgw_conn *c, const uint8_t *p, size_t len)
{
    if (len < 5)
        return error("short request");
    mgw_channel *ch = find_channel(c, (int32_t)le32(p));
    if (!ch)
        return error("no channel " + std::to_string((int32_t)le32(p)));
    // Any non-zero byte switches on; the log shows the byte as it came.
    mgw_media_enable(ch, p[4] != 0, ptime_monotonic_ms());
    reply r;
    r.body.push_back(8);
    r.fields = ",\"channel\":" + std::to_string(ch->id) + ",\"on\":" + std::to_string(p[4]);
    return r;
}

reply close_channel(mgw_conn *c, const uint8_t *p, size_t len)
{
    if (len < 4)
        return error("short request");
    int32_t id = (int32_t)le32(p);
    for (auto it = c->channels.begin(); it != c->channels.end(); ++it) {
        if ((*it)->id != id)
            continue;
        // The sockets are closed before the erase, because destroying an mgw_channel does not
        // close its descriptors. The iterator is invalid after the erase, so the function returns
        // from inside the loop and reports the copied id.
        mgw_media_close(it->get());
        c->channels.erase(it);
        reply r;
        r.body.push_back(10);
        r.fields = ",\"channel\":" + std::to_string(id);
        return r;
    }
    return error("no channel " + std::to_string(id));
}

reply send_event(mgw_conn *c, const uint8_t *p, size_t len)
{
    if (len < 7)
        return error("short request");
    uint8_t type = p[0];
    int32_t id = (int32_t)le32(p + 1);
    // Type, channel id and a two-byte data length take 7 bytes, and the data follow: a digit event
    // with 2 data bytes needs 9 bytes in all.
    size_t dlen = (size_t)(p[5] | p[6] << 8);
    if (7 + dlen > len)
        return error("event data past the request");
    mgw_channel *ch = find_channel(c, id);
    if (!ch)
        return error("no channel " + std::to_string(id));
    reply r;
    r.fields = ",\"type\":" + std::to_string(type) + ",\"channel\":" + std::to_string(id);
    // Data of type 6 are the payload type and then the digit. Other types, and a type 6 with fewer
    // than 2 data bytes, are acknowledged without any action.
    if (type == 6 && dlen >= 2) {
        char digit = (char)p[8];
        r.fields += ",\"event_pt\":" + std::to_string(p[7]) + ",\"digit\":" + mgw_json_text(std::string(1, digit));
        if (mgw_media_dtmf(ch, p[7], digit, ptime_monotonic_ms()) < 0)
            return error(std::string("not a DTMF digit"));
    }
    r.body.push_back(14);
    return r;
}

reply session_attr(mgw_conn *c, const uint8_t *p, size_t len)
{
    // The order matters: each test proves that the byte read by the next one exists. A name of 4
    // bytes and a value of 2 need 1 + 4 + 1 + 2 = 8 bytes. Either part may be empty, and a
    // repeated name replaces its old value.
    if (len < 1 || 1 + (size_t)p[0] + 1 > len || 2 + (size_t)p[0] + p[1 + p[0]] > len)
        return error("bad attribute");
    std::string name(reinterpret_cast<const char *>(p + 1), p[0]);
    size_t vl = p[1 + p[0]];
    std::string value(reinterpret_cast<const char *>(p + 2 + p[0]), vl);
    c->attrs[name] = value;
    reply r;
    r.body.push_back(16);
    r.fields = ",\"name\":" + mgw_json_text(name) + ",\"value\":" + mgw_json_text(value);
    return r;
}

// Needs at least the code byte; mgw_conn_request deals with empty bodies before calling.
reply answer(mgw *g, mgw_conn *c, const uint8_t *body, size_t len)
{
    const uint8_t *p = body + 1;
    size_t n = len - 1;
    switch (body[0]) {
    case 1: {
        reply r;
        r.body.push_back(2);
        std::vector<uint8_t> info = gateway_info(g);
        r.body.insert(r.body.end(), info.begin(), info.end());
        return r;
    }
    case 3:  return open_channel(g, c, p, n);
    case 5:  return set_channel(c, p, n);
    case 7:  return enable_channel(c, p, n);
    case 9:  return close_channel(c, p, n);
    case 13: return send_event(c, p, n);
    case 15: return session_attr(c, p, n);
    default: return error("unknown request " + std::to_string(body[0]));
    }
}

// The body may have at most 65535 bytes, or the length would wrap; mgw_conn_request cuts it to
// that. A body of 325 bytes starts with 45 01.
std::vector<uint8_t> packet(const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out(2 + body.size());
    out[0] = (uint8_t)body.size();
    out[1] = (uint8_t)(body.size() >> 8);
    memcpy(out.data() + 2, body.data(), body.size());
    return out;
}

/* Writes a whole packet; the peer reads it at once, so a short write means it has gone. */
int send_packet(int fd, const std::vector<uint8_t> &pkt)
{
    size_t done = 0;
    while (done < pkt.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE. A partial
        // send continues from `done`.
        ssize_t n = send(fd, pkt.data() + done, pkt.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

} // namespace

int mgw_conn_request(mgw *g, mgw_conn *c, const uint8_t *body, size_t len)
{
    // An empty body is looked up under -1, so a switch such as "drop -1" reaches it.
    int code = len ? body[0] : -1;
    // A default mgw_fault means no fault, so the code below needs no separate case for a code
    // without switches.
    mgw_fault f;
    if (auto it = g->faults.find(code); it != g->faults.end())
        f = it->second;
    if (f.drop) {
        mgw_log(g, c, "request", ",\"code\":" + std::to_string(code) + ",\"len\":" + std::to_string(len) +
                                     ",\"body\":\"" + mgw_hex(body, len) + "\",\"fault\":\"drop\"");
        return -1;
    }
    reply r;
    if (len == 0)
        r = error("empty request");
    else if (f.unterminated > 0) {
        // The unterminated and fail switches replace answer altogether: a failed open creates no
        // channel. If both are set for a code, unterminated wins.
        r.body.assign(1, MGW_ERROR_REPLY);
        r.body.insert(r.body.end(), (size_t)f.unterminated, 'E');
        r.fields = ",\"fault\":\"unterminated\"";
    } else if (f.failing) {
        r = error(f.fail_text);
        r.fields += ",\"fault\":\"fail\"";
    } else
        r = answer(g, c, body, len);
    // Padding is added last, behind error replies too: with "pad 3 400" an open without a format
    // gives 1 + 33 + 400 = 434 bytes. The cut that follows keeps the length within its two bytes.
    r.body.insert(r.body.end(), (size_t)f.pad, 0xA5);
    if (r.body.size() > (size_t)MGW_MAX_BODY)
        r.body.resize(MGW_MAX_BODY);
    // Logged after the work is done, so that the line can carry the outcome in r.fields.
    mgw_log(g, c, "request", ",\"code\":" + std::to_string(code) + ",\"len\":" + std::to_string(len) +
                                 ",\"body\":\"" + mgw_hex(body, len) + "\"" + r.fields);
    // Only the reply is late; the request has already taken effect. A held packet has at least
    // three bytes, so a non-empty `held` is the sign by which take_packets stops.
    if (f.delay_ms > 0) {
        c->held = packet(r.body);
        c->held_code = r.body[0];
        c->held_until = ptime_monotonic_ms() + f.delay_ms;
        return 0;
    }
    // Written before the send, so the line is in the log by the time the peer can see the reply.
    mgw_log(g, c, "reply", ",\"code\":" + std::to_string(r.body[0]) + ",\"len\":" + std::to_string(r.body.size()) +
                               ",\"body\":\"" + mgw_hex(r.body.data(), r.body.size()) + "\"");
    return send_packet(c->fd, packet(r.body));
}

int mgw_conn_flush(mgw *g, mgw_conn *c, int64_t now)
{
    if (c->held.empty() || now < c->held_until)
        return 0;
    std::vector<uint8_t> pkt;
    // Empties `held` before sending, which frees the connection for its next request. The log
    // skips the 2 length bytes and so shows the same body as an undelayed reply would.
    pkt.swap(c->held);
    mgw_log(g, c, "reply", ",\"code\":" + std::to_string(c->held_code) + ",\"len\":" +
                               std::to_string(pkt.size() - 2) + ",\"body\":\"" +
                               mgw_hex(pkt.data() + 2, pkt.size() - 2) + "\",\"delayed\":true");
    return send_packet(c->fd, pkt);
}

// Closes the media of each channel before dropping it; a second call finds an empty list and does
// nothing.
void mgw_conn_release(mgw_conn *c)
{
    for (auto &ch : c->channels)
        mgw_media_close(ch.get());
    c->channels.clear();
}
