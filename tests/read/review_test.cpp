// The group's review: the review file as members write it at once, torn,
// planted or hostile, and what every output shows of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "output_rules.h"
#include "read/application.h"
#include "read/gallery.h"
#include "read/output.h"
#include "read/review.h"
#include "screens/images.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// 2027-01-03T16:54:06Z and the minutes after it.
constexpr std::int64_t T0 = 1798995246;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string line(std::int64_t minutes, std::string member, What what, std::string text) {
    return review_line({T0 + 60 * minutes, std::move(member), what, std::move(text)});
}

// A coder's application whose handle is "kestrel".
Application coder_application(std::string name) {
    Record gen = record_of(IMAGE_GEN);
    place(gen, FORM_GEN.fields[0], "kestrel");
    Application app;
    app.name = std::move(name);
    app.general = SavedForm{gen, &FORM_GEN, 0};
    app.role = SavedForm{record_of(FORM_CODE.image), &FORM_CODE, 0};
    app.mtime = T0 - 86400;
    return app;
}

// The review of `path` as read, and the warnings reading gave.
struct Read {
    Review review;
    std::vector<std::string> warnings;
    Failure failure;
};
Read read_of(const std::string& path) {
    Read r;
    r.failure = load_review(path, r.review, r.warnings);
    return r;
}

std::vector<std::string> last_lines(const std::string& text, std::size_t n) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

TEST(Review, ThreeMembersVoteOneChangesTheirVoteAndTheStatusChanges) {
    TempDir dir;
    const std::string app = dir.at("kestrel.APP");
    // Each command's lines, as talread appends them.
    for (const std::string& lines : {line(0, "nyx", What::VOTE, "yes"),
                                     line(1, "vael", What::VOTE, "no") + line(1, "vael", What::NOTE, "too slow"),
                                     line(2, "orb", What::VOTE, "yes"), line(3, "vael", What::VOTE, "yes"),
                                     line(4, "nyx", What::STATUS, "trial"), line(5, "orb", What::STATUS, "accepted")}) {
        ASSERT_FALSE(append_review(app, lines, false));
    }
    const Read r = read_of(app);
    ASSERT_FALSE(r.failure) << r.failure.text;
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.review.status, Status::ACCEPTED);
    ASSERT_EQ(r.review.votes.size(), 3u);
    EXPECT_EQ(r.review.yes(), 3u);
    EXPECT_EQ(r.review.no(), 0u);
    EXPECT_EQ(r.review.lines.size(), 7u);

    Application a = coder_application(app);
    a.review = r.review;
    std::string text;
    append_text_view(text, a, false);
    const std::vector<std::string> want = {
        "review: accepted, 3 yes 0 no",
        "  2027-01-03T16:54:06Z nyx: vote yes",
        "  2027-01-03T16:55:06Z vael: vote no",
        "  2027-01-03T16:55:06Z vael: note too slow",
        "  2027-01-03T16:56:06Z orb: vote yes",
        "  2027-01-03T16:57:06Z vael: vote yes",
        "  2027-01-03T16:58:06Z nyx: status trial",
        "  2027-01-03T16:59:06Z orb: status accepted",
    };
    EXPECT_EQ(last_lines(text, want.size()), want);

    std::string doc;
    append_json(doc, a, JsonLayout::ARRAY_MEMBER);
    const json j = json::parse(doc);
    EXPECT_EQ(j["status"], "accepted");
    EXPECT_EQ(j["votes"], json::parse(R"({"nyx": "yes", "orb": "yes", "vael": "yes"})"));
    EXPECT_EQ(j["notes"], json::parse(R"([{"time": "2027-01-03T16:55:06Z", "member": "vael", "text": "too slow"}])"));
    std::string one_line;
    append_json_line(one_line, a);
    EXPECT_EQ(json::parse(one_line), j);

    std::string row;
    append_csv_row(row, a);
    EXPECT_TRUE(row.ends_with(",general 0 role 0,accepted,3,0\r\n")) << row;
    EXPECT_TRUE(csv_header(true).ends_with(",scrolled,status,votes_yes,votes_no\r\n"));

    EXPECT_EQ(list_line(a, a.mtime), app + "\t2027-01-02T16:54:06Z\tkestrel\tcoder\t\taccepted\t3 yes 0 no");
    EXPECT_EQ(list_header(), "file\ttime\thandle\trole\treal_name\tstatus\tvotes");

    // The feed has an entry for each change: trial, then accepted.
    const std::vector<FeedEntry> entries = status_entries(a, "kestrel");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].time, T0 + 240);
    EXPECT_NE(entries[0].xml.find("<title>kestrel: trial</title>"), std::string::npos) << entries[0].xml;
    EXPECT_NE(entries[1].xml.find("<summary>accepted, set by orb</summary>"), std::string::npos) << entries[1].xml;
    EXPECT_NE(entries[1].xml.find("<updated>2027-01-03T16:59:06Z</updated>"), std::string::npos);
}

TEST(Review, AStatusSetAgainIsNoChangeForTheFeed) {
    Application a = coder_application("a.APP");
    Review r;
    std::vector<std::string> warnings;
    read_review(line(0, "nyx", What::STATUS, "undecided") + line(1, "nyx", What::STATUS, "trial") +
                    line(2, "orb", What::STATUS, "trial") + line(3, "orb", What::STATUS, "declined"),
                r, warnings);
    a.review = r;
    const std::vector<FeedEntry> entries = status_entries(a, "a");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].time, T0 + 60);
    EXPECT_EQ(entries[1].time, T0 + 180);
}

TEST(Review, WithoutAReviewTheOutputsHaveNoneOfItsFields) {
    const Application a = coder_application("a.APP");
    std::string doc;
    append_json(doc, a, JsonLayout::ONE_LINE);
    const json j = json::parse(doc);
    EXPECT_FALSE(j.contains("status") || j.contains("votes") || j.contains("notes")) << doc;
    std::string row;
    append_csv_row(row, a);
    EXPECT_TRUE(row.ends_with(",general 0 role 0\r\n")) << row;
    std::string text;
    append_text_view(text, a, false);
    EXPECT_EQ(last_lines(text, 1)[0].find("review"), std::string::npos);
    // An empty review: undecided, no votes, no notes, and no lines in the view.
    Application reviewed = a;
    reviewed.review = Review{};
    doc.clear();
    append_json(doc, reviewed, JsonLayout::ARRAY_MEMBER);
    EXPECT_EQ(json::parse(doc)["status"], "undecided");
    EXPECT_EQ(json::parse(doc)["votes"], json::object());
    EXPECT_EQ(json::parse(doc)["notes"], json::array());
    std::string text2;
    append_text_view(text2, reviewed, false);
    EXPECT_EQ(text2, text);
}

TEST(Review, AHostileNoteAndNameReachNoTerminalPageOrCellRaw) {
    TempDir dir;
    const std::string app = dir.at("a.APP");
    const std::string note = "\x1b[2J\x1b]0;owned\x07</script><b>\"x\"\r\nline two \xc2\x9b" "31m\xe2\x80\xa8";
    const std::string member = "=cmd|' /C calc'!A0";
    ASSERT_FALSE(note_fault(note));
    ASSERT_FALSE(member_fault(member));
    ASSERT_FALSE(append_review(app, line(0, member, What::NOTE, note) + line(0, member, What::VOTE, "no"), false));
    // The file holds two lines of printable ASCII, the note's controls as JSON escapes.
    const std::string bytes = file_text(review_path(app));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));

    const Read r = read_of(app);
    ASSERT_EQ(r.review.lines.size(), 2u);
    EXPECT_EQ(r.review.lines[0].text, note);
    Application a = coder_application(app);
    a.review = r.review;

    std::string text;
    append_text_view(text, a, false);
    EXPECT_EQ(last_lines(text, 1)[0],
              "  2027-01-03T16:54:06Z =cmd|' /C calc'!A0: vote no");
    EXPECT_EQ(last_lines(text, 2)[0],
              "  2027-01-03T16:54:06Z =cmd|' /C calc'!A0: note \\x1b[2J\\x1b]0;owned\\x07</script><b>\"x\"\\x0d\\x0aline two "
              "\\xc2\\x9b31m\xe2\x80\xa8");
    std::string colour;
    append_text_view(colour, a, true);
    std::string doc;
    append_json_line(doc, a);
    std::string row;
    append_csv_row(row, a);
    const std::string listed = list_line(a, a.mtime);
    for (const auto& [what, out, allowed, sgr] :
         {std::tuple{"plain", text, "\n", false}, std::tuple{"colour", colour, "\n", true},
          std::tuple{"json", doc, "\n", false}, std::tuple{"csv", row, "\r\n", false},
          std::tuple{"list", listed, "\t", false}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(utf8_fault(out), "");
        EXPECT_EQ(control_fault(out, allowed, sgr), "");
    }
    EXPECT_EQ(json::parse(doc)["notes"][0]["member"], member);
    // The CSV cells of a review are numbers and a status: no name goes in.
    EXPECT_TRUE(row.ends_with(",undecided,0,1\r\n")) << row;
    // On a page: escaped, so no tag of the note's is a tag.
    const std::string card = card_html(a, "a", a.mtime);
    EXPECT_EQ(card.find("</script>"), std::string::npos);
    EXPECT_EQ(card.find("<b>"), std::string::npos);
    EXPECT_NE(card.find("&lt;/script&gt;&lt;b&gt;&quot;x&quot;\\x0d\\x0aline two"), std::string::npos) << card;
    EXPECT_EQ(control_fault(card, "\n", false), "");
}

TEST(Review, TwoProcessesVotingAtTheSameMomentBothKeepTheirLines) {
    TempDir dir;
    const std::string app = dir.at("a.APP");
    constexpr int ROUNDS = 50;
    for (int round = 0; round < ROUNDS; ++round) {
        // Both children wait on the pipe, so their appends start together.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            kids[k] = fork();
            ASSERT_GE(kids[k], 0);
            if (kids[k] == 0) {
                close(go[1]);
                char c;
                const bool started = read(go[0], &c, 1) == 1;
                const std::string member = k == 0 ? "nyx" : "vael";
                // A long note, so that the two writes overlap if anything lets them.
                const std::string lines = line(round, member, What::VOTE, round % 2 ? "yes" : "no") +
                                          line(round, member, What::NOTE, std::string(900, k == 0 ? 'n' : 'v'));
                _exit(started && !append_review(app, lines, false) ? 0 : 1);
            }
        }
        close(go[0]);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        for (const pid_t kid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(kid, &status, 0), kid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
    }
    const Read r = read_of(app);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ASSERT_EQ(r.review.lines.size(), 4u * ROUNDS);
    int notes[2] = {0, 0};
    for (const ReviewLine& l : r.review.lines) {
        if (l.what != What::NOTE) continue;
        ++notes[l.member == "nyx" ? 0 : 1];
        EXPECT_EQ(l.text, std::string(900, l.member == "nyx" ? 'n' : 'v'));
    }
    EXPECT_EQ(notes[0], ROUNDS);
    EXPECT_EQ(notes[1], ROUNDS);
    // Round 49 is the last: both members' last vote is yes.
    EXPECT_EQ(r.review.yes(), 2u);
}

TEST(Review, ALockHeldLongerThanTheWaitIsReportedAndNothingWritten) {
    TempDir dir;
    const std::string app = dir.at("a.APP");
    const std::string vote = line(0, "nyx", What::VOTE, "yes");
    ASSERT_FALSE(append_review(app, vote, false));
    const int holder = open(review_path(app).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const Failure held = append_review(app, line(1, "vael", What::VOTE, "no"), false, 50);
    EXPECT_EQ(held.prefix, "talread: " + app + ".review");
    EXPECT_EQ(held.text, "locked by another run for 50 ms, not written");
    close(holder);
    EXPECT_EQ(file_text(review_path(app)), vote);
    EXPECT_FALSE(append_review(app, vote, false, 50));
}

TEST(Review, ATornLastLineIsSkippedWithAWarningAndKeptApartFromTheNext) {
    TempDir dir;
    const std::string app = dir.at("a.APP");
    const std::string whole = line(0, "nyx", What::VOTE, "yes");
    const std::string torn = line(1, "vael", What::VOTE, "no").substr(0, 30);
    write_text(review_path(app), whole + torn);
    Read r = read_of(app);
    ASSERT_FALSE(r.failure);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"line 2 is torn (no line end), skipped"});
    EXPECT_EQ(r.review.lines.size(), 1u);
    EXPECT_EQ(r.review.yes(), 1u);

    // The next member's line goes on a line of its own; nothing before it is rewritten.
    const std::string next = line(2, "orb", What::VOTE, "no");
    ASSERT_FALSE(append_review(app, next, false));
    EXPECT_EQ(file_text(review_path(app)), whole + torn + "\n" + next);
    r = read_of(app);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"line 2 is not a review entry, skipped"});
    ASSERT_EQ(r.review.lines.size(), 2u);
    EXPECT_EQ(r.review.lines[1].member, "orb");
    EXPECT_EQ(r.review.no(), 1u);
}

TEST(Review, LinesThatAreNotWholeEntriesAreSkipped) {
    struct Case {
        const char* line;
    };
    const Case cases[] = {
        // line
        {"not json"},
        {"[1, 2]"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "vote"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "vote", "text": "maybe"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "status", "text": "hired"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "shout", "text": "hi"})"},
        {R"({"time": "2027-01-03 16:54:06", "member": "nyx", "what": "note", "text": "hi"})"},
        {R"({"time": "2027-13-03T16:54:06Z", "member": "nyx", "what": "note", "text": "hi"})"},
        {R"({"time": "0344-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "hi"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "", "what": "note", "text": "hi"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": 7, "what": "note", "text": "hi"})"},
        {"{\"time\": \"2027-01-03T16:54:06Z\", \"member\": \"nyx\", \"what\": \"note\", \"text\": \"\xff\"}"},
        {"{\"time\": \"2027-01-03T16:54:06Z\", \"member\": \"nyx\", \"what\": \"note\", \"text\": \"a\tb\"}"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "\ud800"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "\udc00\ud800"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "\u12"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "\q"})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "hi"} x)"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "hi",})"},
        {R"({"time": "2027-01-03T16:54:06Z", "member": "nyx", "what": "note", "text": "hi")"},
    };
    for (const Case& c : cases) {
        ReviewLine l;
        EXPECT_FALSE(parse_review_line(c.line, l)) << c.line;
    }
    ReviewLine l;
    ASSERT_TRUE(parse_review_line(R"({"what": "note", "text": "a\nb", "member": "nyx", "time": "2027-01-03T16:54:06Z",
                                      "later": 1})", l));
    EXPECT_EQ(l.time, T0);
    EXPECT_EQ(l.text, "a\nb");
    // Escapes as JSON has them, and characters beyond ASCII as they are or escaped.
    struct Good {
        const char* text;  // the text member as written
        const char* read;  // as read
    };
    const Good good[] = {
        // text                                  read
        {R"(\"q\" \\ \/ \b\f\n\r\t)",              "\"q\" \\ / \b\f\n\r\t"},
        {R"(J\u00fcrgen \u20ac \ud83d\ude00 \u0000)", "J\u00fcrgen \u20ac \U0001F600 \0"},
        {"J\u00fcrgen \u20ac",                      "J\u00fcrgen \u20ac"},
    };
    for (const Good& g : good) {
        const std::string text = std::string(R"({"time":"2027-01-03T16:54:06Z","member":"nyx","what":"note","text":")") +
                                 g.text + "\"}";
        ASSERT_TRUE(parse_review_line(text, l)) << text;
        EXPECT_EQ(l.text, std::string(g.read, std::strlen(g.read) + (std::string_view(g.text).ends_with("0000") ? 1 : 0)));
    }
    // What is written reads back as it was.
    const ReviewLine written{T0, "Jürgen", What::STATUS, "declined"};
    ASSERT_TRUE(parse_review_line(review_line(written).substr(0, review_line(written).size() - 1), l));
    EXPECT_EQ(l.member, written.member);
    EXPECT_EQ(l.what, What::STATUS);
    EXPECT_EQ(l.text, "declined");
}

TEST(Review, NamesAndNotesAreCheckedBeforeTheyAreWritten) {
    struct Case {
        std::string text;
        bool member;  // as a --by name, else as a note
        std::string fault;
    };
    const Case cases[] = {
        // text                      member fault
        {"nyx",                      true,  ""},
        {"Jürgen Möller",            true,  ""},
        {"",                         true,  "a member's name cannot be empty"},
        {"ny\x1bx",                  true,  "a member's name cannot hold a control character"},
        {"ny\nx",                    true,  "a member's name cannot hold a control character"},
        {"n\xffx",                   true,  "a member's name must be UTF-8"},
        {std::string(65, 'n'),       true,  "a member's name is at most 64 bytes"},
        {"two\nlines \x1b[31m",      false, ""},
        {"",                         false, "a note cannot be empty"},
        {"caf\xe9",                  false, "a note must be UTF-8"},
        {std::string(1001, 'n'),     false, "a note is at most 1000 bytes"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> fault = c.member ? member_fault(c.text) : note_fault(c.text);
        EXPECT_EQ(fault.value_or(""), c.fault) << c.text;
    }
}

TEST(Review, TheFileIsPrivateUnlessSharedAndAModeOnceSetStays) {
    TempDir dir;
    const mode_t old = umask(022);
    const std::string line0 = line(0, "nyx", What::VOTE, "yes");
    ASSERT_FALSE(append_review(dir.at("private.APP"), line0, false));
    ASSERT_FALSE(append_review(dir.at("shared.APP"), line0, true));
    ASSERT_FALSE(append_review(dir.at("private.APP"), line0, true));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(dir.at("private.APP.review").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(dir.at("shared.APP.review").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Review, ALinkOrAFifoInTheFilesPlaceIsNeitherReadNorWritten) {
    TempDir dir;
    const std::string target = dir.at("elsewhere");
    write_text(target, "kept\n");
    ASSERT_EQ(symlink(target.c_str(), dir.at("linked.APP.review").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.at("fifo.APP.review").c_str(), 0600), 0);
    const std::string vote = line(0, "nyx", What::VOTE, "yes");
    struct Case {
        std::string app;
        const char* read_text;
        const char* write_text;
    };
    const Case cases[] = {
        // app                  read_text                        write_text
        {dir.at("linked.APP"), "a symbolic link, not read",     "a symbolic link, not written"},
        {dir.at("fifo.APP"),   "not a regular file, not read",  "not a regular file, not written"},
    };
    for (const Case& c : cases) {
        const Read r = read_of(c.app);
        EXPECT_EQ(r.failure.prefix, "talread: " + c.app + ".review");
        EXPECT_EQ(r.failure.text, c.read_text);
        const Failure w = append_review(c.app, vote, false);
        EXPECT_EQ(w.text, c.write_text);
    }
    EXPECT_EQ(file_text(target), "kept\n");
    // A folder that cannot be written to gives the system's text.
    const Failure missing = append_review(dir.at("no/such.APP"), vote, false);
    EXPECT_EQ(missing.prefix, "talread: " + dir.at("no/such.APP") + ".review");
    EXPECT_EQ(missing.text, std::strerror(ENOENT));
    // No review file: an empty review, no warning.
    const Read none = read_of(dir.at("fresh.APP"));
    EXPECT_FALSE(none.failure);
    EXPECT_TRUE(none.review.lines.empty() && none.warnings.empty());
    EXPECT_EQ(none.review.status, Status::UNDECIDED);
}

TEST(Review, AFolderOfManyApplicationsIsListedOnceAndTheOthersAskedFileByFile) {
    TempDir many;
    TempDir few;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < LISTED_FOLDER; ++i) files.push_back(many.at("A" + std::to_string(i) + ".APP"));
    files.push_back(few.at("B.APP"));
    const std::string vote = line(0, "nyx", What::VOTE, "yes");
    ASSERT_FALSE(append_review(files[3], vote, false));
    const ReviewIndex index = index_reviews(files);
    // Made after the listing: the next run sees it.
    ASSERT_FALSE(append_review(files[5], vote, false));
    ASSERT_FALSE(append_review(files.back(), vote, false));
    std::vector<bool> may;
    for (const std::string& f : files) may.push_back(may_have_review(index, f));
    std::vector<bool> want(files.size(), false);
    want[3] = true;
    want.back() = true;  // a folder of fewer files is not listed: asked
    EXPECT_EQ(may, want);
    // A name without a folder is the working folder's, which was not listed: asked.
    EXPECT_TRUE(may_have_review(index, "A3.APP"));
}

}  // namespace
