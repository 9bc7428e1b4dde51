// The mail composers end to end: edit file, scripted editor, the real SMTP server, and the
// message it stored checked byte for byte (Python's codecs and email package for the
// encoded parts).
#include <sys/stat.h>

#include <regex>

#include "compose/article_writer.h"
#include "compose/mail_send.h"
#include "compose/news_post.h"
#include "compose_test_support.h"
#include "mime/display_convert.h"
#include "screen/date.h"

namespace qavel {
namespace {

constexpr const char* k_mailer = "X-Mailer: qavel [version " QAVEL_VERSION "] " QAVEL_RELEASE_DATE "\r\n";

// 1997-12-24 02:34:56 UTC.
constexpr std::time_t k_fixed_time = 882930896;

// The clock stopped at k_fixed_time and the local zone set (a POSIX TZ value), while it lives.
class fixed_time {
  public:
    explicit fixed_time(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
        date_set_clock([] { return k_fixed_time; });
    }
    ~fixed_time() {
        date_set_clock(nullptr);
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    fixed_time(const fixed_time&) = delete;
    fixed_time& operator=(const fixed_time&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

// A Message-ID as the writer makes it: the local time, the process, 16 hex digits, the domain.
const std::regex k_generated_id("<\\d{14}\\.\\d+\\.[0-9a-f]{16}@example\\.org>");

class mail_send_test : public test::compose_test {
  protected:
    void SetUp() override {
        test::compose_test::SetUp();
        QAVEL_NEED_SMTP();
        g_app.smtp_state = service_state::network;
        ASSERT_EQ(smtp_init("127.0.0.1:" + std::to_string(smtp().port("SMTP_PORT"))),
                  result::ok);
        g_settings.mime_format = 2;
        settings_repoint_mime();
    }
    static const test::smtp_server& smtp() { return test::smtp_server::get(); }
    static std::string address(const char* name) { return unique(name) + "@example.org"; }
    // The one message stored for the recipient (empty when there is not exactly one).
    std::string stored(const std::string& recipient) {
        auto m = smtp().messages_to(recipient);
        return m.size() == 1 ? m[0].text : std::string();
    }
    // A header with its continuation lines joined as one line.
    static std::string unfolded(const std::string& article, const std::string& name) {
        const size_t at = article.find("\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        std::string value;
        size_t pos = at + name.size() + 3;
        for (;;) {
            const size_t end = article.find('\n', pos);
            value += article.substr(pos, end - pos);
            if (end == std::string::npos || end + 1 >= article.size() ||
                (article[end + 1] != ' ' && article[end + 1] != '\t')) {
                break;
            }
            pos = article.find_first_not_of(" \t", end + 1);
            value += ' ';
        }
        return value;
    }
    // What Python's email package makes of a stored mail: its transfer encoding and charset,
    // whether every line fits 76 characters, each quoted-printable line of ISO-2022-JP decoded on its own (it must be
    // whole JIS text that ends in ASCII), and the text the receiver reads.
    std::string python_reading(const std::string& eml_path) {
        return run_output(
            "/usr/bin/python3 -c '\n"
            "import binascii, email, email.policy, re, sys\n"
            "raw = open(sys.argv[1], \"rb\").read()\n"
            "msg = email.message_from_bytes(raw.replace(b\"\\r\\n\", b\"\\n\"),\n"
            "                                policy=email.policy.default)\n"
            "body = raw.split(b\"\\r\\n\\r\\n\", 1)[1]\n"
            "lines = body.split(b\"\\r\\n\")\n"
            "cte = msg.get(\"Content-Transfer-Encoding\", \"\")\n"
            "charset = msg.get_content_charset() or \"\"\n"
            "longest = max(map(len, lines))\n"
            "out = [\"cte=\" + cte, \"charset=\" + charset,\n"
            "       \"lines fit\" if longest <= 76 else \"longest=%d\" % longest]\n"
            "if cte == \"quoted-printable\" and charset == \"iso-2022-jp\":\n"
            "    for line in lines:\n"
            "        text = binascii.a2b_qp(line[:-1] if line.endswith(b\"=\") else line)\n"
            "        try:\n"
            "            text.decode(\"iso2022_jp\")\n"
            "        except UnicodeError:\n"
            "            out.append(\"broken: %r\" % line)\n"
            "        if re.search(rb\"\\x1b\\$[@B][^\\x1b]*$\", text):\n"
            "            out.append(\"ends in two-byte text: %r\" % line)\n"
            "out.append(\"text=\" + msg.get_content())\n"
            "sys.stdout.buffer.write(\"\\n\".join(out).encode(\"utf-8\"))\n"
            "' '" + eml_path + "'");
    }
    // An article file as the article list extracts it.
    std::string article_file(const std::string& text) { return home.write("article", text); }
};

TEST_F(mail_send_test, new_mail_goes_out_in_jis_with_encoded_headers_and_bcc_unseen) {
    g_settings.add_cc_mode = false;
    fixed_time clock("JST-9");
    const std::string to = address("to"), bcc = address("bcc");
    editor("Bcc: " + bcc + "\n", utf8_to_euc_text("本文です。") + "\n.\n-- \n");
    type(to + "\r");                                          // To
    type("\r");                                               // Cc: none
    type("Hello " + utf8_to_euc_text("日本語") + "\r");       // Subject
    type("y");
    ASSERT_EQ(mail_send("", ""), 0) << all_messages();
    // The header in the order of the edit file, then the generated lines.
    const std::string id = header_of(test::lf(stored(to)), "Message-ID");
    EXPECT_TRUE(std::regex_match(id, k_generated_id)) << id;
    EXPECT_EQ(id.substr(0, 15), "<19971224113456");
    EXPECT_EQ(stored(to), test::crlf("To: " + to +
                               "\nSubject: Hello =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\n"
                               "From: tester@example.org (Test User)\n"
                               "Date: Wed, 24 Dec 1997 11:34:56 +0900\nMessage-ID: " + id +
                               "\nMime-Version: 1.0\n"
                               "Content-Type: text/plain; charset=ISO-2022-JP\n") +
                          k_mailer + "\r\n\x1b$BK\\J8$G$9!#\x1b(B\r\n.\r\n-- \r\n");
    // The Bcc recipient has the same message, which does not name it.
    EXPECT_EQ(stored(bcc), stored(to));
    EXPECT_EQ(stored(to).find("Bcc"), std::string::npos);
    EXPECT_EQ(python_decoded_header(header_of(test::lf(stored(to)), "Subject")), "Hello 日本語");
}

// RFC 5322 asks for a Date, and a submission server often adds neither it nor a Message-ID:
// the writer adds both, unless the edit file has its own. Python's email package reads them.
TEST_F(mail_send_test, mail_carries_a_date_and_a_message_id_unless_it_has_its_own) {
    g_settings.add_cc_mode = false;
    // Each Date and Message-ID line: the instant and zone offset Python reads in the Date,
    // the local offset at that instant, and the Message-ID with its defects.
    auto python_reading = [this](const std::string& mail) {
        const std::string eml = home.write("dated.eml", mail);
        return run_output(
            "/usr/bin/python3 -c '\n"
            "import email, email.policy, email.utils, sys, time\n"
            "msg = email.message_from_bytes(open(sys.argv[1], \"rb\").read(),\n"
            "                                policy=email.policy.default)\n"
            "out = []\n"
            "for d in msg.get_all(\"Date\", []):\n"
            "    t = email.utils.parsedate_to_datetime(str(d))\n"
            "    zone = \"naive\" if t.tzinfo is None else \"%+d\" % t.utcoffset().total_seconds()\n"
            "    local = time.localtime(t.timestamp()).tm_gmtoff\n"
            "    out.append(\"date %d %s local %+d\" % (t.timestamp(), zone, local))\n"
            "for m in msg.get_all(\"Message-ID\", []):\n"
            "    out.append(\"id %s defects %d\" % (m, len(m.defects)))\n"
            "sys.stdout.write(\"\\n\".join(out))\n"
            "' '" + eml + "'");
    };
    struct row {
        const char* note;
        const char* tz;
        std::string header;    // of the edit file
        const char* date;      // as written
        std::string reading;   // Python's; "ID" stands for the generated Message-ID
    };
    const std::string own_date = "Date: Wed, 24 Dec 1997 12:34:56 +0900\n";
    const row rows[] = {
        {"nine hours ahead, with an Fcc copy", "JST-9", "Fcc: ~/dated\n",
         "Wed, 24 Dec 1997 11:34:56 +0900", "date 882930896 +32400 local +32400\nid ID defects 0"},
        {"UTC: +0000, not GMT or the -0000 of an unknown zone", "UTC0", "",
         "Wed, 24 Dec 1997 02:34:56 +0000", "date 882930896 +0 local +0\nid ID defects 0"},
        {"half an hour behind, the day before", "NST3:30", "",
         "Tue, 23 Dec 1997 23:04:56 -0330", "date 882930896 -12600 local -12600\nid ID defects 0"},
        {"blank lines left in the edit file", "JST-9", "Date:\nMessage-ID: \n",
         "Wed, 24 Dec 1997 11:34:56 +0900", "date 882930896 +32400 local +32400\nid ID defects 0"},
        {"its own kept", "UTC0", own_date + "Message-Id: <mine@example.org>\n",
         "Wed, 24 Dec 1997 12:34:56 +0900",
         "date 882934496 +32400 local +0\nid <mine@example.org> defects 0"},
    };
    std::vector<std::string> ids;
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        fixed_time clock(r.tz);
        const std::string to = address("dated");
        editor(r.header, "dated\n");
        type(to + "\r\rdated\r");
        type("y");
        ASSERT_EQ(mail_send("", ""), 0) << all_messages();
        const std::string mail = test::lf(stored(to));
        EXPECT_EQ(header_of(mail, "Date"), r.date);
        const std::string id = header_of(mail, "Message-ID");
        std::string expected = r.reading;
        if (const size_t at = expected.find("ID"); at != std::string::npos) {
            EXPECT_TRUE(std::regex_match(id, k_generated_id)) << mail;
            ids.push_back(id);
            expected.replace(at, 2, id);
        }
        EXPECT_EQ(python_reading(mail), expected) << mail;
        if (r.header.rfind("Fcc:", 0) == 0) {
            // The copy carries the same lines, once.
            const std::string copy = test::read_file(home.path() + "/dated");
            const std::string header = copy.substr(copy.find('\n') + 1);
            EXPECT_EQ(python_reading(header), expected) << copy;
        }
    }
    // Sent in the same second by the same process, every mail has an identifier of its own.
    ASSERT_EQ(ids.size(), 4u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// A group in To or Cc is its members: the envelope names them, never the group's name, and
// the header keeps the group as it was written (Python's email package reads it).
TEST_F(mail_send_test, groups_send_to_their_members_and_keep_their_header) {
    g_settings.add_cc_mode = false;
    const std::string a = address("member-a"), b = address("member-b"), c = address("blind");
    editor_writes("To: Friends: " + a + ", Bee <" + b + ">;\nCc: undisclosed-recipients:;\nBcc: " +
                  c + "\nSubject: group\n--text follows this line--\nto the group\n");
    type("x@example.org\r\r\ry");  // the prompts' answers, replaced by the editor
    ASSERT_EQ(mail_send("", ""), 0) << all_messages();
    const auto sent = smtp().messages_to(a);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(sent[0].envelope.begin() + 2, sent[0].envelope.end()),
              (std::vector<std::string>{"RCPT " + a, "RCPT " + b, "RCPT " + c}));
    const std::string eml = home.write("group.eml", sent[0].text);
    EXPECT_EQ(run_output("/usr/bin/python3 -c '\n"
                         "import email, email.policy, sys\n"
                         "msg = email.message_from_bytes(open(sys.argv[1], \"rb\").read(),\n"
                         "                                policy=email.policy.default)\n"
                         "for name in (\"To\", \"Cc\"):\n"
                         "    for g in msg[name].groups:\n"
                         "        print(name, g.display_name, [a.addr_spec for a in g.addresses],\n"
                         "              len(msg[name].defects))\n"
                         "' '" + eml + "'"),
              "To Friends ['" + a + "', '" + b + "'] 0\nCc undisclosed-recipients [] 0\n");
}

TEST_F(mail_send_test, reply_addresses_quotes_and_refers_to_the_article) {
    const std::string reply_to = address("hanako");
    const std::string other = address("other");
    const std::string third = address("third");
    g_settings.reply_message = "%F wrote on %Y-%m-%d:";
    g_settings.jst_mode = false;
    const std::string file = article_file(
        "From: Hanako Suzuki <hanako@example.jp>\nReply-To: \"Suzuki, Hanako\" <" + reply_to +
        ">\nTo: tester@example.org, " + other + "\nCc: " + third + ", " + reply_to +
        "\nSubject: =?ISO-2022-JP?B?GyRCPEFMZBsoQg==?=\nMessage-ID: <q1@example.jp>\n"
        "Date: Wed, 24 Dec 1997 12:34:56 +0900\n\nFirst line.\n\nSecond paragraph.\n");
    editor("", "My answer.\n");
    type("y");
    ASSERT_EQ(mail_reply(file, true, ""), 0) << all_messages();
    const std::string mail = test::lf(stored(reply_to));
    ASSERT_FALSE(mail.empty());
    // The reply's To is the bare Reply-To; the article's other recipients and then the
    // user's own address are the Cc (neither the user nor the reply's To twice).
    EXPECT_EQ(header_of(mail, "To"), reply_to);
    EXPECT_EQ(unfolded(mail, "Cc"), other + ", " + third + ", tester@example.org");
    EXPECT_EQ(python_decoded_header(header_of(mail, "Subject")), "Re: 質問");
    EXPECT_NE(mail.find("\nIn-Reply-To: Your message of \"Wed, 24 Dec 1997 12:34:56 +0900\".\n"
                        "\t<q1@example.jp>\n"),
              std::string::npos)
        << mail;
    EXPECT_EQ(body_of(mail),
              "hanako@example.jp wrote on 1997-12-24:\n>> First line.\n>> \n>> Second "
              "paragraph.\nMy answer.\n");
    EXPECT_EQ(smtp().messages_to(other).size(), 1u);
    EXPECT_EQ(smtp().messages_to(third).size(), 1u);
}

// An edit-file line holds at most 1023 bytes. A recipient line written longer is cut with
// the overflow warning, at the end of its last whole address: a cut address could reach
// somebody else.
TEST_F(mail_send_test, overlong_recipient_lines_never_send_a_cut_address) {
    g_settings.add_cc_mode = false;
    std::vector<std::string> listed;
    std::string list;
    for (int i = 0; i < 50; ++i) {
        listed.push_back(address("many"));
        list += (i ? ", " : "") + listed.back();
    }
    ASSERT_GT(list.size(), 1100u);
    const std::string first = address("first");
    const struct {
        const char* note;
        std::string header;
    } rows[] = {
        {"one long To line", "To: " + list + "\n"},
        {"a long continuation line", "To: " + first + ",\n\t" + list + "\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        editor_writes(r.header + "Subject: many\n--text follows this line--\nbody\n");
        type("x@example.org\r\r\r");
        type("y");
        EXPECT_EQ(mail_send("", ""), 0) << all_messages();
        EXPECT_TRUE(has_message("M:Warning : To: field overflow.")) << all_messages();
        std::vector<std::string> sent_to;
        for (const std::string& a : listed) {
            for (const auto& m : smtp().messages_to(a)) {
                for (size_t i = 2; i < m.envelope.size(); ++i)
                    sent_to.push_back(m.envelope[i].substr(5));
            }
        }
        for (const auto& m : smtp().messages_to(first)) {
            for (size_t i = 2; i < m.envelope.size(); ++i)
                sent_to.push_back(m.envelope[i].substr(5));
        }
        ASSERT_FALSE(sent_to.empty());
        for (const std::string& a : sent_to) {
            EXPECT_TRUE(a == first || std::find(listed.begin(), listed.end(), a) != listed.end())
                << "a cut address: " << a;
        }
    }
}

TEST_F(mail_send_test, reply_to_a_long_japanese_subject_keeps_all_of_it) {
    g_settings.add_cc_mode = false;
    const std::string poster = address("long-subject");
    // Python's email package folds this subject into three encoded words.
    const std::string file = article_file(
        "From: " + poster + "\nSubject: "
        "=?iso-2022-jp?b?GyRCRnxLXDhsJE5EOSQkQmpMPiRHJDkhIyQzJGwkTyRIJEYkYkQ5GyhC?=\n"
        " =?iso-2022-jp?b?GyRCJCRCakw+JEokTiRHRnMkRCROOVQkS0BeJGpKViQ1JGwkayRPGyhC?=\n"
        " =?iso-2022-jp?b?GyRCJDokRyQ5ISMkXiRAQjMkLSReJDkhIyQzJDMkRz0qJG8kahsoQg==?=\n"
        "Message-ID: <long@example.jp>\n\nbody\n");
    editor("", "answer\n");
    type("y");
    ASSERT_EQ(mail_reply(file, false, ""), 0) << all_messages();
    EXPECT_EQ(python_decoded_header(unfolded(test::lf(stored(poster)), "Subject")),
              "Re: 日本語の長い題名です。これはとても長い題名なので二つの行に折り返されるはず"
              "です。まだ続きます。ここで終わり");
}

// Fields the reply reads are joined when the article repeats them: the joined value must
// continue its header in the edit file, not begin lines of its own that would add recipients.
TEST_F(mail_send_test, repeated_fields_of_the_article_answered_add_no_header_lines) {
    g_app.x_nsubj_active = true;
    g_settings.add_cc_mode = false;
    const std::string poster = address("poster");
    std::vector<std::string> planted;
    std::string repeated;
    for (const char* field : {"Subject", "Date", "Message-ID", "X-Nsubject"}) {
        planted.push_back(address("planted"));
        repeated += std::string(field) + ": first\n" + field + ": Bcc: " + planted.back() + "\n";
    }
    const std::string file =
        article_file("From: " + poster + "\nTo: tester@example.org\n" + repeated + "\nbody\n");
    editor("", "answer\n");
    type("y");
    ASSERT_EQ(mail_reply(file, false, ""), 0) << all_messages();
    const auto sent = smtp().messages_to(poster);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(sent[0].envelope.begin() + 2, sent[0].envelope.end()),
              std::vector<std::string>{"RCPT " + poster});
    for (const std::string& p : planted)
        EXPECT_TRUE(smtp().messages_to(p).empty()) << p;
    // The edit file's header: every line a header of the reply's own or a continuation.
    const std::string edit = test::read_file(edit_message_path());
    const std::string header = edit.substr(0, edit.find("--text follows this line--"));
    size_t pos = 0;
    while (pos < header.size()) {
        const std::string line = header.substr(pos, header.find('\n', pos) - pos);
        pos += line.size() + 1;
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_TRUE(line[0] == '\t' || line[0] == ' ' || name == "To:" || name == "Cc:" ||
                    name == "Bcc:" || name == "Subject:" || name == "X-Nsubject:" ||
                    name == "In-Reply-To:")
            << line;
    }
}

TEST_F(mail_send_test, reply_cc_lines_fold_and_a_fifth_fold_begins_a_new_line) {
    std::string to_list;
    for (int i = 0; i < 20; ++i)
        to_list += (i ? ", " : "") + std::string("recipient-") + std::to_string(10 + i) +
                   "@example.org";
    const std::string file = article_file("From: a@example.org\nTo: " + to_list +
                                          "\nSubject: many\n\nbody\n");
    g_settings.add_cc_mode = false;
    type("n");  // the edit file is what is looked at
    EXPECT_EQ(mail_reply(file, false, ""), 1);
    const std::string edit = test::read_file(edit_message_path());
    const std::string cc = edit.substr(edit.find("Cc: "), edit.find("\nBcc: ") - edit.find("Cc: "));
    // 25 bytes an address: two fit a line; folds 1-3 continue, fold 4 starts "Cc:" again.
    EXPECT_EQ(cc,
              "Cc: recipient-10@example.org, recipient-11@example.org,\n"
              "\trecipient-12@example.org, recipient-13@example.org,\n"
              "\trecipient-14@example.org, recipient-15@example.org,\n"
              "\trecipient-16@example.org, recipient-17@example.org\n"
              "Cc: recipient-18@example.org, recipient-19@example.org,\n"
              "\trecipient-20@example.org, recipient-21@example.org,\n"
              "\trecipient-22@example.org, recipient-23@example.org,\n"
              "\trecipient-24@example.org, recipient-25@example.org\n"
              "Cc: recipient-26@example.org, recipient-27@example.org,\n"
              "\trecipient-28@example.org, recipient-29@example.org");
    // Without a Message-ID there is no In-Reply-To.
    EXPECT_EQ(edit.find("In-Reply-To:"), std::string::npos);
}

TEST_F(mail_send_test, forward_sends_each_article_between_the_markers_editing_only_the_first) {
    const std::string to = address("fwd");
    const std::string file = article_file(
        "From: One <one@example.org>\nSubject: first\n\n- dash line\nplain\n\x01\n"
        "From: two@example.org\nSubject: second\n\nbody two\n\x01\n");
    editor("", "");
    type(to + "\r\r");
    type("yy");
    ASSERT_EQ(mail_forward(file, ""), 0) << all_messages();
    EXPECT_EQ(editor_runs(), 1);
    const auto mails = smtp().messages_to(to);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(header_of(test::lf(mails[0].text), "Subject"), "[one@example.org: first]");
    EXPECT_EQ(body_of(test::lf(mails[0].text)),
              "------- Forwarded Message\n\nFrom: One <one@example.org>\nSubject: first\n\n"
              "- - dash line\nplain\n\n------- End of Forwarded Message\n");
    EXPECT_EQ(header_of(test::lf(mails[1].text), "Subject"), "[two@example.org: second]");
}

TEST_F(mail_send_test, relay_keeps_the_original_header_under_x_org_names) {
    const std::string to = address("relay");
    g_settings.jst_mode = false;  // the Date as it stands
    const std::string file = article_file(
        "From: Poster <poster@example.org>\nTo: list@example.org\nDate: Wed, 24 Dec 1997 "
        "12:34:56 +0900\nMessage-ID: <r1@example.org>\nSubject: relayed\n\nas it was\n");
    type(to + "\r\r");
    type("y");
    ASSERT_EQ(mail_relay(file, ""), 0) << all_messages();
    EXPECT_EQ(editor_runs(), 0);
    const std::string mail = test::lf(stored(to));
    EXPECT_EQ(header_of(mail, "Sender"), "tester@example.org (Test User)");
    EXPECT_EQ(header_of(mail, "From"), "Poster <poster@example.org>");
    EXPECT_EQ(header_of(mail, "X-ORG-To"), "list@example.org");
    EXPECT_EQ(header_of(mail, "X-ORG-Message-ID"), "<r1@example.org>");
    EXPECT_EQ(header_of(mail, "X-ORG-Date"), "Wed, 24 Dec 1997 12:34:56 +0900");
    EXPECT_EQ(mail.find("\nFrom: tester"), std::string::npos);  // no From generated
    EXPECT_EQ(body_of(mail), "as it was\n");
}

// The subject typed at the prompt is written into the edit file in the editor's code, the
// body comes back in it; the mail carries both as they were meant (Python's codecs make the
// editor's bytes and read the mail).
TEST_F(mail_send_test, japanese_subject_and_body_in_every_edit_code) {
    g_settings.add_cc_mode = false;
    // As long as the prompt takes: folded into several words, with blanks near their ends.
    const std::string subject = "漢字の題名 ソフト表示 長い 日本語の 件名です 最後まで 空白が 残る";
    const std::string body = "本文は日本語です。ソ表能\n";
    const struct {
        kanji_code code;
        const char* codec;
    } rows[] = {{kanji_code::euc, "euc_jp"},
                {kanji_code::sjis, "shift_jis"},
                {kanji_code::jis, "iso2022_jp"},
                {kanji_code::utf8, "utf-8"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.codec);
        g_settings.edit_code = r.code;
        const std::string to = address("code");
        const std::string utf8_body = home.write("body.utf8", body);
        editor("", run_output("/usr/bin/python3 -c \"import sys;sys.stdout.buffer.write(open("
                              "sys.argv[1],'rb').read().decode('utf-8').encode('" +
                              std::string(r.codec) + "'))\" '" + utf8_body + "'"));
        type(to + "\r\r" + utf8_to_euc_text(subject) + "\r");
        type("y");
        ASSERT_EQ(mail_send("", ""), 0) << all_messages();
        const std::string mail = test::lf(stored(to));
        EXPECT_EQ(python_decoded_header(unfolded(mail, "Subject")), subject);
        EXPECT_EQ(python_decoded(body_of(mail), "iso2022_jp"), body);
    }
}

TEST_F(mail_send_test, text_iso_2022_jp_cannot_carry_goes_out_in_utf8) {
    g_settings.edit_code = kanji_code::utf8;
    g_settings.add_cc_mode = false;
    const std::string to = address("utf8");
    editor("", "絵文字 😀 と café\n");
    type(to + "\r\r");
    type(utf8_to_euc_text("絵文字") + "\r");
    type("y");
    ASSERT_EQ(mail_send("", ""), 0) << all_messages();
    auto m = smtp().messages_to(to);
    ASSERT_EQ(m.size(), 1u);
    const std::string mail = test::lf(m[0].text);
    EXPECT_EQ(header_of(mail, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(header_of(mail, "Content-Transfer-Encoding"), "8bit");
    EXPECT_EQ(python_decoded_header(header_of(mail, "Subject")), "絵文字");
    EXPECT_EQ(body_of(mail), "絵文字 😀 と café\n");
    EXPECT_NE(m[0].envelope[1].find(" BODY=8BITMIME"), std::string::npos) << m[0].envelope[1];

    // An emoji in the Subject alone is enough, and gives a UTF-8 encoded word.
    const std::string to2 = address("utf8subject");
    editor("Subject: smile 😀\n", "plain body\n");
    type(to2 + "\r\r\r");  // To, no Cc, no Subject at the prompt
    type("y");
    ASSERT_EQ(mail_send("", ""), 0) << all_messages();
    const std::string mail2 = test::lf(stored(to2));
    EXPECT_EQ(python_decoded_header(header_of(mail2, "Subject")), "smile 😀");
    EXPECT_EQ(header_of(mail2, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(body_of(mail2), "plain body\n");
}

// A line longer than SMTP carries (998 bytes) used to be refused by the server ("500 Line too
// long") and the mail ended in dead.letter. Such a mail goes out quoted-printable, with short
// lines, and the receiver reads the text exactly.
TEST_F(mail_send_test, body_lines_too_long_for_smtp_go_out_quoted_printable) {
    g_settings.add_cc_mode = false;
    std::string paragraph;  // some 560 characters typed as one line, 1470 bytes in JIS
    for (int n = 1; n <= 30; ++n)
        paragraph += "長い段落を一行で書きました (その" + std::to_string(n) + ")。";
    std::string ascii = "From the start: a=b, ";  // "=" and "From " mean something in QP
    while (ascii.size() < 1200)
        ascii += "plain words and more plain words = ";
    ascii += " \t";
    const struct {
        const char* note;
        kanji_code edit_code;
        const char* codec;  // of the edit file
        int mime_format;
        std::string body;       // UTF-8
        std::string signature;  // UTF-8, empty: none
        const char* charset;
    } rows[] = {
        {"a Japanese paragraph typed in EUC, mime_format 1", kanji_code::euc, "euc_jp", 1,
         "前の行。\n" + paragraph + "\n.\n後の行。\n", "", "iso-2022-jp"},
        {"the same typed in JIS", kanji_code::jis, "iso2022_jp", 2, paragraph + "\n", "",
         "iso-2022-jp"},
        {"the same typed in Shift_JIS", kanji_code::sjis, "shift_jis", 2, paragraph + "\n", "",
         "iso-2022-jp"},
        {"UTF-8 with an emoji", kanji_code::utf8, "utf-8", 2, "絵文字 😀 " + paragraph + "\n", "",
         "utf-8"},
        {"ASCII with =, From and blanks at the end", kanji_code::euc, "euc_jp", 1,
         ascii + "\n" + ascii + "\n", "", "us-ascii"},
        {"the long line in the signature", kanji_code::euc, "euc_jp", 2, "短い本文。\n",
         "-- \n" + paragraph + "\n", "iso-2022-jp"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        g_settings.edit_code = r.edit_code;
        g_settings.mime_format = r.mime_format;
        settings_repoint_mime();
        const std::string signature = home.path() + "/.signature";
        ::unlink(signature.c_str());
        if (!r.signature.empty())
            home.write(".signature", python_encoded(r.signature, "euc_jp"));
        const std::string to = address("long-line");
        editor("", python_encoded(r.body, r.codec));
        type(to + "\r\rlong line\r");
        type("y");
        ASSERT_EQ(mail_send("", ""), 0) << all_messages();
        const std::string eml = home.write("stored.eml", stored(to));
        const std::string reading = python_reading(eml);
        const std::string sent = r.body + r.signature;
        EXPECT_EQ(reading, "cte=quoted-printable\ncharset=" + std::string(r.charset) +
                               "\nlines fit\ntext=" + sent);
        EXPECT_EQ(smtp().messages_to(to)[0].envelope[1].find("BODY=8BITMIME"), std::string::npos);

        // Our own reader shows the same text (its display breaks aside).
        const std::string shown = home.path() + "/shown";
        ASSERT_EQ(display_convert(article_file(test::lf(stored(to))), shown, kanji_code::utf8,
                                  header_mode::reading),
                  0);
        std::string text = body_of(test::read_file(shown));
        std::string expected = sent;
        std::erase(text, '\n');
        std::erase(expected, '\n');
        EXPECT_EQ(text, expected);
    }
}

// Only a mail with such a line is encoded: one of 998 bytes goes out as it always did.
TEST_F(mail_send_test, body_lines_that_smtp_carries_go_out_as_they_are) {
    g_settings.add_cc_mode = false;
    const std::string longest = std::string(998, 'x') + "\n";
    std::string japanese;  // 998 bytes in JIS with its two escapes
    for (int n = 0; n < 496; ++n)
        japanese += "日";
    const struct {
        const char* note;
        int mime_format;
        std::string body;  // EUC
        std::string sent;
    } rows[] = {
        {"ASCII, mime_format 1", 1, longest, longest},
        {"ASCII, mime_format 2", 2, longest, longest},
        {"JIS", 1, utf8_to_euc_text(japanese) + "\n", python_encoded(japanese, "iso2022_jp") + "\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.mime_format = r.mime_format;
        settings_repoint_mime();
        const std::string to = address("longest");
        editor("", r.body);
        type(to + "\r\rlongest\r");
        type("y");
        ASSERT_EQ(mail_send("", ""), 0) << all_messages();
        const std::string mail = test::lf(stored(to));
        EXPECT_EQ(body_of(mail), r.sent);
        EXPECT_EQ(mail.find("Content-Transfer-Encoding"), std::string::npos) << mail;
        EXPECT_EQ(mail.find("Mime-Version") != std::string::npos, r.mime_format == 2) << mail;
    }
}

// A mail that goes out in UTF-8 says so in its header, and fcc_code cannot carry what made
// it go out so: its Fcc copy keeps it as it went.
TEST_F(mail_send_test, fcc_copy_of_a_utf8_mail_stays_utf8) {
    g_settings.edit_code = kanji_code::utf8;
    g_settings.add_cc_mode = false;
    g_settings.fcc_code = kanji_code::sjis;
    editor("Fcc: ~/sent\n", "本文です。😀\n");
    type(address("fcc-utf8") + "\r\rcopy\r");
    type("y");
    ASSERT_EQ(mail_send("", ""), 0) << all_messages();
    const std::string copy = test::read_file(home.path() + "/sent");
    EXPECT_NE(copy.find("\nContent-Type: text/plain; charset=UTF-8\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\n\n本文です。😀\n"), std::string::npos) << copy;
}

TEST_F(mail_send_test, failed_send_keeps_the_mail_in_dead_letter_and_fcc_takes_its_code) {
    g_settings.add_cc_mode = false;
    g_settings.fcc_code = kanji_code::sjis;
    editor("Fcc: ~/sent\n", utf8_to_euc_text("本文です。") + "\n");
    type("refuse-this@example.org\r\rrefused\r");
    type("y");
    EXPECT_EQ(mail_send("", ""), 1);
    EXPECT_TRUE(has_message("E:Send article failed.")) << all_messages();
    EXPECT_TRUE(has_message_starting("M:Send mail failed.")) << all_messages();
    const std::string dead_letter = home.path() + "/dead.letter";
    EXPECT_TRUE(has_message_starting("M:Kept in " + dead_letter +
                                     ". SMTP error at RCPT command. 550 5.1.1"))
        << all_messages();
    const std::string kept = test::read_file(dead_letter);
    EXPECT_NE(kept.find("To: refuse-this@example.org\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\n\n\x1b$BK\\J8$G$9!#\x1b(B\n"), std::string::npos);
    // The Fcc copy was made before the hand-over, in SJIS.
    const std::string copy = test::read_file(home.path() + "/sent");
    EXPECT_NE(python_decoded(copy, "shift_jis").find("\n\n本文です。\n"), std::string::npos)
        << copy;

    // With the service dead, the mail is kept too.
    messages.clear();
    g_app.smtp_state = service_state::dead;
    editor("", "x\n");
    type("someone@example.org\r\rdead\r");
    type("y");
    EXPECT_EQ(mail_send("", ""), 1);
    EXPECT_TRUE(has_message_starting("M:Kept in " + dead_letter +
                                     ". The mail service is not available."))
        << all_messages();
}

TEST_F(mail_send_test, news_edit_file_with_recipients_is_posted_and_mailed) {
    QAVEL_NEED_INN();
    ASSERT_EQ(open_inn(), result::ok) << all_messages();
    const std::string to = address("copy");
    const std::string id = "<" + unique("copy") + "@qavel.test>";
    editor("Message-ID: " + id + "\nTo: " + to + "\n", "to the group and by mail\n");
    type("copied\r");
    type("yy");  // the article, then the mail
    ASSERT_EQ(news_post("qavel.test.post"), 0) << all_messages();
    EXPECT_FALSE(fetch(id).empty());
    const std::string mail = test::lf(stored(to));
    EXPECT_EQ(header_of(mail, "Newsgroups"), "qavel.test.post");
    EXPECT_EQ(body_of(mail), "to the group and by mail\n");

    // A follow-up to "Followup-To: poster" is a mail to the poster.
    const std::string poster = address("poster");
    const std::string file = article_file("From: " + poster +
                                          "\nNewsgroups: qavel.test.post\nFollowup-To: poster\n"
                                          "Subject: ask me\nMessage-ID: <p1@qavel.test>\n\nq\n");
    editor("", "by mail\n");
    g_settings.add_cc_mode = false;
    type("y");
    ASSERT_EQ(news_follow(file, false), 0) << all_messages();
    EXPECT_EQ(body_of(test::lf(stored(poster))), "by mail\n");
}

}  // namespace
}  // namespace qavel
