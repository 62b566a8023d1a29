/*
 * The SIP torture messages through the parser and the writer.
 *
 * Most of the sample files have LF line ends while their Content-Length values count CR LF,
 * so each file is read twice: as it stands, and with every LF of a file that holds no CR
 * turned back into CR LF, the form a peer sends.  The expected outcome is what this parser
 * does by its own rules; the verdict of the torture suite stands in the comment beside it.
 * A disagreement is not a fault.  A crash, a leak, or an accepted message whose printed text
 * does not parse back to the same message is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "sipparser/ksip_message.h"
#include "sipparser/ksip_message_parse.h"
#include "sipparser/ksip_message_to_str.h"

enum outcome {
    REJECTED,       /* the parse fails */
    ACCEPTED,       /* parsed, printed, and the printed text parses to the same message */
    UNWRITABLE,     /* parsed, but the writer refuses it (no From or To, a credential without
                       realm or nonce) */
};

struct torture_case {
    const char *file;
    outcome     as_is;      /* the file as it stands */
    outcome     crlf;       /* line ends restored to CR LF */
    outcome     counted;    /* CR LF form through the length-bounded parser */
    int         bodies;     /* bodies of every accepted form */
};

/* "CL" below: with LF line ends the body is shorter than its Content-Length, which fails. */
static const torture_case cases[] = {
    /* Valid messages. */
    { "wsinv.dat",      REJECTED, REJECTED, REJECTED, 0 },  /* valid; ";;,,;;,;" has an empty comma element */
    { "intmeth.dat",    REJECTED, REJECTED, REJECTED, 0 },  /* valid; the NUL byte in To ends the header text */
    { "esc01.dat",      REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL */
    { "escnull.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid; %00 stays escaped */
    { "esc02.dat",      ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "lwsdisp.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "longreq.dat",    REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL */
    { "dblreq.dat",     ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid; Content-Length 0, the second request is ignored */
    { "semiuri.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "transports.dat", ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "mpart01.dat",    REJECTED, REJECTED, ACCEPTED, 2 },  /* valid; as text it ends at the first NUL of the binary
                                                               part, short of its Content-Length; counted, both parts
                                                               are kept, the binary one up to its first NUL */
    { "unreason.dat",   REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL */
    { "noreason.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid; empty reason phrase */
    /* Invalid messages. */
    { "badinv01.dat",   REJECTED, REJECTED, REJECTED, 0 },  /* invalid; empty comma elements in Via */
    { "clerr.dat",      REJECTED, REJECTED, REJECTED, 0 },  /* invalid; Content-Length 9999 beyond the body */
    { "ncl.dat",        REJECTED, REJECTED, REJECTED, 0 },  /* invalid; negative Content-Length */
    { "scalar02.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; CSeq and expires are kept as texts */
    { "scalarlg.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; the same, in a response */
    { "quotbal.dat",    REJECTED, REJECTED, REJECTED, 0 },  /* invalid; unbalanced quote in To */
    { "ltgtruri.dat",   REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; the URI parser takes "<sip" as the scheme */
    { "lwsruri.dat",    REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; the URI ends at the space, "lr SIP/2.0"
                                                               is read as the version */
    { "lwsstart.dat",   REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; a doubled space before the URI is allowed */
    { "trws.dat",       ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; the trailing spaces stay in the version */
    { "escruri.dat",    REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; the escaped URI header is kept */
    { "baddate.dat",    REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; Date is an other header, never checked */
    { "regbadct.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; the URI parameter reads as a Contact parameter */
    { "badaspec.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; blanks inside the angle brackets are kept */
    { "baddn.dat",      REJECTED, REJECTED, REJECTED, 0 },  /* invalid; the file has no empty line after its headers */
    { "badvers.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; any version is accepted */
    { "mismatch01.dat", ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* invalid; method and CSeq method are not compared */
    { "mismatch02.dat", REJECTED, ACCEPTED, ACCEPTED, 1 },  /* invalid; CL; an unknown method is a method */
    { "bigcode.dat",    REJECTED, REJECTED, REJECTED, 0 },  /* invalid; status code out of 100..699 */
    /* Transaction layer. */
    { "badbranch.dat",  ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid; branch is not interpreted here */
    /* Application layer. */
    { "insuf.dat",      REJECTED, UNWRITABLE, UNWRITABLE, 1 }, /* valid syntax; CL; no From, To or Call-ID */
    { "unkscm.dat",     ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid; unknown URI scheme kept raw */
    { "novelsc.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "unksm2.dat",     ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "bext01.dat",     ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "invut.dat",      REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL; the unknown body type is kept */
    { "regaut01.dat",   UNWRITABLE, UNWRITABLE, UNWRITABLE, 0 }, /* valid; an unknown scheme has no realm or nonce */
    { "multi01.dat",    REJECTED, REJECTED, REJECTED, 0 },  /* invalid; a second CSeq is refused */
    { "mcl01.dat",      REJECTED, REJECTED, REJECTED, 0 },  /* invalid; a second Content-Length is refused */
    { "bcast.dat",      REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL */
    { "zeromf.dat",     ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "cparam01.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "cparam02.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "regescrt.dat",   ACCEPTED, ACCEPTED, ACCEPTED, 0 },  /* valid */
    { "sdp01.dat",      REJECTED, ACCEPTED, ACCEPTED, 1 },  /* valid; CL */
    /* RFC 2543 syntax. */
    { "inv2543.dat",    ACCEPTED, ACCEPTED, ACCEPTED, 1 },  /* valid; the missing Content-Length is computed */
    /* The extra sample. */
    { "test.dat",       REJECTED, REJECTED, REJECTED, 0 },  /* invalid; no version in the request line */
};

static std::string read_file(const std::string &name)
{
    std::ifstream in(std::string(PHONE_TESTDATA_DIR) + "/sip-torture/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static std::string with_crlf(const std::string &text)
{
    if (text.find('\r') != std::string::npos)
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

static std::string write(ksip_message *m, int *rc)
{
    char *text;
    *rc = ksip_message_to_str(m, &text);
    std::string s = text ? text : "";
    free(text);
    return s;
}

/* Parses, then checks the outcome; an accepted message must print, and its text must parse
 * to a message that prints the same again; so must its copy. */
static void check(const std::string &text, bool counted, outcome expected, int bodies)
{
    ksip_message *m;
    ASSERT_EQ(0, ksip_message_init(&m));
    int rc = counted ? ksip_message_parse2(m, text.data(), text.size())
                     : ksip_message_parse(m, text.c_str());
    if (expected == REJECTED) {
        EXPECT_EQ(-1, rc);
        ksip_message_free(m);
        return;
    }
    ASSERT_EQ(0, rc);
    EXPECT_EQ(bodies, ksip_list_size(m->bodies));
    int wrc;
    std::string first = write(m, &wrc);
    if (expected == UNWRITABLE) {
        EXPECT_EQ(-1, wrc);
        ksip_message_free(m);
        return;
    }
    ASSERT_EQ(0, wrc);
    ksip_message *again;
    ASSERT_EQ(0, ksip_message_init(&again));
    EXPECT_EQ(0, ksip_message_parse(again, first.c_str()));
    EXPECT_EQ(first, write(again, &wrc));
    ksip_message *copy;
    ASSERT_EQ(0, ksip_message_clone(m, &copy));
    ksip_message_force_update(copy);
    EXPECT_EQ(first, write(copy, &wrc));
    ksip_message_free(copy);
    ksip_message_free(again);
    ksip_message_free(m);
}

TEST(MessageTorture, EveryMessage)
{
    for (const torture_case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = read_file(c.file);
        ASSERT_FALSE(text.empty());
        {
            SCOPED_TRACE("as it stands");
            check(text, false, c.as_is, c.bodies);
        }
        {
            SCOPED_TRACE("CR LF");
            check(with_crlf(text), false, c.crlf, c.bodies);
        }
        {
            SCOPED_TRACE("CR LF, counted");
            check(with_crlf(text), true, c.counted, c.bodies);
        }
    }
}

/* The table covers every message of the folder. */
TEST(MessageTorture, TableIsComplete)
{
    std::set<std::string> listed;
    for (const torture_case &c : cases)
        listed.insert(c.file);
    std::set<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(std::string(PHONE_TESTDATA_DIR) + "/sip-torture"))
        if (e.path().extension() == ".dat")
            found.insert(e.path().filename().string());
    EXPECT_EQ(found, listed);
}
