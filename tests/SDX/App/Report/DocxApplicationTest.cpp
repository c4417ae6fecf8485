/*
 * Exercises report writing end to end. A WordAutomation client is scripted like a word processor,
 * its document lands in the reports folder as a .docx, and each test reads the package back with
 * libzip and queries its XML parts with libxml2 XPath. MakeReport lists the reports folder before
 * and after a script and yields the one new file. ReadArchive unpacks that file into its parts and
 * their compression methods, and Parse and Query then check the markup. Pictures reach the
 * document through the process clipboard, whose last image the fixture clears around every test.
 * The failure sink is process-wide, so each test that sets it sets it back to nullptr.
 */
#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/App/Report/ReportWriter.hpp"
#include "SDX/App/Report/WordAutomation.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"
#include "common/Polling.hpp"
#include "common/TempDir.hpp"
#include "common/Umask.hpp"
#include "fakes/ChildProcess.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::Clipboard;
using qel::Image;
using qel::PixelFormat;
using qel::WordAutomation;

std::set<std::string> ListReports()
{
    // A missing reports folder counts as holding no reports, so the first report of a run is still
    // found as the one new name.
    const std::string directory = qel::GetReportsDirectory();
    std::set<std::string> names;
    if (qel::fs::IsDirectory(directory))
        for (const std::string& name : qel::fs::GetDirectoryItems(directory))
            names.insert(name);
    return names;
}

// Runs the script on a fresh automation client and answers the path of the
// one report it left behind (empty when there is not exactly one).
std::string MakeReport(const std::function<void(WordAutomation&)>& script)
{
    const std::set<std::string> before = ListReports();
    {
        WordAutomation word;
        word.AddDocument();
        EXPECT_EQ(word.GetStatus(), WordAutomation::Status::Ok);
        script(word);
    }
    std::vector<std::string> added;
    for (const std::string& name : ListReports())
        if (!before.contains(name))
            added.push_back(name);
    // A script that leaves no report, or more than one, fails here. The empty path returned then
    // stops the caller at its ASSERT_FALSE(path.empty()).
    EXPECT_EQ(added.size(), 1u);
    return added.size() == 1 ? qel::GetReportsDirectory() + "/" + added.front() : std::string();
}

// parts maps each entry name to its uncompressed bytes. methods keeps each entry's compression
// method, so a test can tell a stored entry from a deflated one.
struct Archive {
    std::map<std::string, std::string> parts;
    std::map<std::string, zip_uint16_t> methods;
};

Archive ReadArchive(const std::string& path)
{
    Archive archive;
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so an inconsistent
    // package fails here instead of being read in part.
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(zip, nullptr) << "libzip error " << error;
    if (!zip)
        return archive;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry that cannot be stat'ed or opened is left out, and its absence then shows in the
        // tests' checks of part names.
        if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            continue;
        // The buffer is sized to the entry's uncompressed size, and the read below must fill it
        // exactly.
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file)
            continue;
        EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
        zip_fclose(file);
        archive.parts[stat.name] = std::move(data);
        archive.methods[stat.name] = stat.comp_method;
    }
    zip_close(zip);
    return archive;
}

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDoc Parse(const std::string& xml)
{
    // XML_PARSE_NONET keeps the parser off the network. NOERROR and NOWARNING silence libxml2's
    // own output, since the tests check a malformed part as a null document themselves.
    return XmlDoc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                  &xmlFreeDoc);
}

// XPath over a document part with the namespaces of its markup.
class Query {
public:
    explicit Query(xmlDoc* doc)
        : context_(xmlXPathNewContext(doc), &xmlXPathFreeContext)
    {
        // XPath matches by namespace URI, so these prefixes must be registered on the context for
        // the queries to use them, whatever prefixes a part itself declares.
        const std::pair<const char*, const char*> namespaces[] = {
            {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
            {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
            {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
            {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
            {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
            {"rel", "http://schemas.openxmlformats.org/package/2006/relationships"},
        };
        for (const auto& [prefix, uri] : namespaces)
            xmlXPathRegisterNs(context_.get(), reinterpret_cast<const xmlChar*>(prefix),
                               reinterpret_cast<const xmlChar*>(uri));
    }

    // Casts any XPath result to a number, so a count(...) expression comes back as its count. A
    // failed evaluation yields -1 after the expectation has failed.
    double Number(const std::string& expression) const
    {
        xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context_.get());
        EXPECT_NE(result, nullptr) << expression;
        if (!result)
            return -1;
        const double value = xmlXPathCastToNumber(result);
        xmlXPathFreeObject(result);
        return value;
    }

    // Yields the text content of each matched node in document order; for an attribute that is its
    // value. A result that is not a node set gives nothing.
    std::vector<std::string> Strings(const std::string& expression) const
    {
        std::vector<std::string> values;
        xmlXPathObject* result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context_.get());
        EXPECT_NE(result, nullptr) << expression;
        if (!result)
            return values;
        if (result->nodesetval)
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
                // xmlNodeGetContent can return null, which is read as an empty string.
                values.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
                xmlFree(content);
            }
        xmlXPathFreeObject(result);
        return values;
    }

private:
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context_;
};

// Fills three 8-bit channels with i × 7 truncated to a byte. The pattern depends only on the size,
// so a test can rebuild the same pixels and compare them with the stored picture.
Image MakePicture(unsigned width, unsigned height)
{
    Image image(width, height, 3, PixelFormat::U8);
    for (unsigned i = 0; i < width * height * 3; ++i)
        image.GetData()[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

// Width and height from a PNG's header chunk.
std::pair<unsigned, unsigned> PngSize(const std::string& png)
{
    // A string shorter than 24 bytes, or one without the PNG signature, reads as 0 by 0.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {0, 0};
    const auto be = [&png](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    // The 8-byte signature is followed by the header chunk's 4-byte length and 4-byte type. Width
    // therefore starts at byte 16 and height at byte 20, both big-endian.
    return {be(16), be(20)};
}

class DocxReportTest : public ::testing::Test {
protected:
    // The clipboard image is process-wide; clearing it on both sides keeps one test's picture from
    // being pasted in another.
    void SetUp() override { Clipboard::ClearLastImage(); }
    void TearDown() override { Clipboard::ClearLastImage(); }
};

TEST_F(DocxReportTest, AReportIsAWellFormedPackageWithFontsPicturesAndBreaks)
{
    // The colour 1.0, 0.5, 0.0 is checked below as FF7F00. 0.5 × 255 = 127.5 is expected as 7F,
    // and 0.3 × 255 = 76.5 as 4C, so the expected hex drops the fraction.
    const std::string path = MakeReport([](WordAutomation& word) {
        word.SetFontName("Arial");
        word.SetFontSize(14);
        word.SetBold(true);
        word.SetColor(1.0f, 0.5f, 0.0f);
        word.TypeText("Title\n");
        word.SetBold(false);
        word.SetColor(0.3f, 0.3f, 0.3f);
        word.SetFontSize(10);
        word.TypeText("left\tright\n");
        Clipboard::SetImage(MakePicture(1200, 600));
        word.Paste();
        word.InsertBreak();
        Clipboard::SetImage(MakePicture(40, 20));
        word.Paste();
        word.InsertBreak();
        // A copy that failed: nothing may be pasted in its place.
        Clipboard::ClearLastImage();
        word.Paste();
        word.TypeText("end");
    });
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.ends_with(".docx"));
    EXPECT_NE(path.find("/Reports/Sondrake Report "), std::string::npos) << path;
    const Archive archive = ReadArchive(path);

    std::set<std::string> names;
    for (const auto& [name, data] : archive.parts)
        names.insert(name);
    // Seven parts: the content types, the package and document relationships, the document, its
    // styles and one PNG per picture. The third paste, with no clipboard image, adds no part.
    const std::set<std::string> expected = {"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                            "word/_rels/document.xml.rels", "word/styles.xml",
                                            "word/media/image1.png", "word/media/image2.png"};
    EXPECT_EQ(names, expected);

    int checked = 0;
    for (const auto& [name, data] : archive.parts) {
        if (!name.ends_with(".xml") && !name.ends_with(".rels"))
            continue;
        EXPECT_NE(Parse(data), nullptr) << name << " is not well-formed";
        ++checked;
    }
    // Five of the seven parts are XML or relationships, and the two PNGs are skipped, so the count
    // shows no part went unchecked.
    ASSERT_EQ(checked, 5);

    const XmlDoc document = Parse(archive.parts.at("word/document.xml"));
    ASSERT_NE(document, nullptr);
    const Query q(document.get());
    // The title in bold orange Arial at 14 pt (half-points), the body text in
    // grey Arial at 10 pt without bold.
    EXPECT_EQ(q.Strings("//w:r[w:rPr/w:rFonts/@w:ascii='Arial' and w:rPr/w:b and w:rPr/w:color/@w:val='FF7F00'"
                        " and w:rPr/w:sz/@w:val='28']/w:t"),
              std::vector<std::string>{"Title"});
    EXPECT_EQ(q.Strings("//w:r[w:rPr/w:rFonts/@w:ascii='Arial' and not(w:rPr/w:b) and w:rPr/w:color/@w:val='4C4C4C'"
                        " and w:rPr/w:sz/@w:val='20']/w:t"),
              (std::vector<std::string>{"left", "right", "end"}));
    // The tab in "left\tright" becomes a w:tab element between the two runs, not a tab character
    // inside a w:t.
    EXPECT_EQ(q.Number("count(//w:p[w:r/w:t='left']/w:r/w:tab)"), 1);
    // The newline after "Title" starts a new paragraph, so the "left" paragraph must be its very
    // next sibling.
    EXPECT_EQ(q.Number("count(//w:p[w:r/w:t='Title']/following-sibling::w:p[1][w:r/w:t='left'])"), 1);
    // There is one page break per InsertBreak; the failed paste before "end" adds nothing.
    EXPECT_EQ(q.Number("count(//w:br[@w:type='page'])"), 2);
    // The section properties must be the body's last child.
    EXPECT_EQ(q.Number("count(/w:document/w:body/*[last()][self::w:sectPr])"), 1);

    // Two pictures, each referenced, stored (not recompressed) and at its size:
    // the wide one scaled to the text width with its aspect, the small one as is.
    ASSERT_EQ(q.Number("count(//wp:inline)"), 2);
    // Pictures get 9525 EMU per pixel, so 40 × 20 px gives 381000 by 190500. At that rate the 1200
    // px picture would be 11430000 wide, more than the 5731510 text width. It is therefore scaled
    // to that width, and its height keeps the 2:1 aspect: 5731510 × 600 / 1200 = 2865755.
    EXPECT_EQ(q.Strings("//wp:inline/wp:extent/@cx"), (std::vector<std::string>{"5731510", "381000"}));
    EXPECT_EQ(q.Strings("//wp:inline/wp:extent/@cy"), (std::vector<std::string>{"2865755", "190500"}));
    const std::vector<std::string> ids = q.Strings("//wp:docPr/@id");
    // The two drawings' docPr ids must differ.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u);
    const std::vector<std::string> embeds = q.Strings("//a:blip/@r:embed");
    ASSERT_EQ(embeds.size(), 2u);

    const XmlDoc relationships = Parse(archive.parts.at("word/_rels/document.xml.rels"));
    ASSERT_NE(relationships, nullptr);
    const Query rq(relationships.get());
    const std::pair<unsigned, unsigned> sizes[] = {{1200, 600}, {40, 20}};
    for (std::size_t i = 0; i < embeds.size(); ++i) {
        // Each blip's r:embed must resolve through the document's relationships to exactly one
        // target, relative to word/.
        const std::vector<std::string> targets = rq.Strings("//rel:Relationship[@Id='" + embeds[i] + "']/@Target");
        ASSERT_EQ(targets.size(), 1u) << embeds[i];
        const std::string part = "word/" + targets.front();
        ASSERT_TRUE(archive.parts.contains(part)) << part;
        EXPECT_EQ(PngSize(archive.parts.at(part)), sizes[i]) << part;
        // The very pixels pasted, in the place they were pasted.
        const Image pasted = MakePicture(sizes[i].first, sizes[i].second);
        const Image stored = Image::Decode(archive.parts.at(part));
        ASSERT_EQ(stored.GetByteSize(), pasted.GetByteSize()) << part;
        EXPECT_EQ(std::memcmp(stored.GetData(), pasted.GetData(), pasted.GetByteSize()), 0) << part;
        EXPECT_EQ(archive.methods.at(part), ZIP_CM_STORE) << part;
    }
    const XmlDoc types = Parse(archive.parts.at("[Content_Types].xml"));
    ASSERT_NE(types, nullptr);
    // The png extension needs a Default content type entry, since no override names the image
    // parts.
    EXPECT_EQ(Query(types.get()).Number("count(//*[local-name()='Default' and @Extension='png' and @ContentType='image/png'])"), 1);
}

TEST_F(DocxReportTest, HostileTextStaysText)
{
    const std::string path = MakeReport([](WordAutomation& word) {
        word.SetFontName("Ari\"al<&>");
        // The input mixes markup characters, two control characters XML 1.0 forbids, bytes that do
        // not form valid UTF-8 and a fake closing tag. It also has spaces at both ends.
        word.TypeText("Notes: <&\"'>\x01\x0B ok\xFF\xC3 ]]> </w:t></w:r>  ");
        word.TypeText("\xF0\x9F\x98\x80 €");
    });
    ASSERT_FALSE(path.empty());
    const Archive archive = ReadArchive(path);
    ASSERT_TRUE(archive.parts.contains("word/document.xml"));
    const XmlDoc document = Parse(archive.parts.at("word/document.xml"));
    // A null document here would mean the text broke out of its markup; the message prints the raw
    // part.
    ASSERT_NE(document, nullptr) << archive.parts.at("word/document.xml");
    const Query q(document.get());
    // The forbidden controls and the invalid bytes are gone; spaces are kept.
    EXPECT_EQ(q.Strings("//w:t"),
              (std::vector<std::string>{"Notes: <&\"'> ok ]]> </w:t></w:r>  ", "\xF0\x9F\x98\x80 €"}));
    // Both text elements carry xml:space="preserve", including the second, which has only an inner
    // space.
    EXPECT_EQ(q.Number("count(//w:t[@xml:space='preserve'])"), 2);
    // The font name goes into an attribute, so its quote and markup characters must be escaped to
    // come back as typed.
    EXPECT_EQ(q.Strings("(//w:rFonts/@w:ascii)[1]"), std::vector<std::string>{"Ari\"al<&>"});
}

TEST_F(DocxReportTest, ATakenNameGetsANumberAndKeepsTheOldFile)
{
    // Occupy the names of this second and the next few, so that the report
    // must take a numbered name whatever second it is written in.
    const std::string directory = qel::GetReportsDirectory();
    qel::fs::MakeDirectory(directory);
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (int offset = 0; offset < 5; ++offset) {
        const std::time_t t = now + offset;
        std::tm local{};
        ::localtime_r(&t, &local);
        // The stem matches the report name the test expects: the folder, "Sondrake Report " and
        // the local time down to the second.
        taken.push_back(fmt::format("{}/Sondrake Report {:%Y-%m-%d %H-%M-%S}", directory, local));
        qel::fs::WriteFile(taken.back() + ".docx", "keep");
    }
    const std::string path = MakeReport([](WordAutomation& word) { word.TypeText("second"); });
    bool numbered = false;
    for (const std::string& stem : taken) {
        // " (2)" unless an earlier report of the same second took it.
        numbered = numbered || (path.starts_with(stem + " (") && path.ends_with(").docx") && path != stem + " (1).docx");
        // Every occupied file keeps its content, so the report never overwrote a taken name.
        EXPECT_EQ(qel::fs::ReadFile(stem + ".docx"), "keep");
    }
    EXPECT_TRUE(numbered) << path;
    EXPECT_EQ(ReadArchive(path).parts.count("word/document.xml"), 1u);
    // No temporary file stays behind.
    for (const std::string& name : ListReports())
        EXPECT_TRUE(name.ends_with(".docx")) << name;
}

TEST_F(DocxReportTest, AVisibleReportIsOpenedInTheDesktopsProgram)
{
    // A stand-in for the desktop's opener, first on PATH for this test only.
    const sondrake::test::TempDir bin;
    const std::string opened = bin / "opened";
    // The fake opener writes its argument to a .part file and then renames it, so the waiting test
    // never reads a half-written file.
    qel::fs::WriteFile(bin / "xdg-open", fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{}.part'\nmv '{}.part' '{}'\n",
                                                     opened, opened, opened));
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (bin.Path() + ":" + savedPath).c_str(), 1);
    const std::string path = MakeReport([](WordAutomation& word) {
        word.SetVisible(true);
        word.TypeText("shown");
    });
    ::setenv("PATH", savedPath.c_str(), 1);
    // PATH is put back before any ASSERT can return early, so the fake opener does not outlive
    // this test.
    ASSERT_FALSE(path.empty());
    // The opener runs in another process, so the test polls until its file appears instead of
    // reading it at once.
    ASSERT_TRUE(sondrake::test::WaitFor([&] { return qel::fs::Exists(opened); }));
    EXPECT_EQ(qel::fs::ReadFile(opened), path);
}

// A report is a file the user wrote: it gets the mode a plain write under the
// user's umask gives, not the private mode of a temporary.
TEST_F(DocxReportTest, AReportHasTheModeTheUsersUmaskGives)
{
    for (const auto& c : sondrake::test::kUmaskModes) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        std::string path;
        {
            // The mask applies only inside this block, while the report is written; the mode is
            // checked after the previous mask is back.
            const sondrake::test::ScopedUmask mask(c.umask);
            path = MakeReport([](WordAutomation& word) { word.TypeText("mode"); });
        }
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(sondrake::test::FileMode(path.c_str()), c.mode);
        qel::fs::Delete(path);
    }
}

// Keeps the failure messages shown.
class RecordingFailureSink final : public qel::IReportFailureSink {
public:
    void ShowFailure(const std::string& message) noexcept override { messages.push_back(message); }
    std::vector<std::string> messages;
};

TEST_F(DocxReportTest, AFailedWriteIsShownLeavesNothingAndDoesNotThrow)
{
    const auto sink = std::make_shared<RecordingFailureSink>();
    // The sink is process-wide, so it is cleared again below.
    qel::DocxApplication::SetFailureSink(sink);
    // The reports folder's name taken by a file: the folder cannot be made.
    const std::string directory = qel::GetReportsDirectory();
    const std::string aside = directory + ".aside";
    const bool hadFolder = qel::fs::IsDirectory(directory);
    // An existing reports folder is moved aside and back again at the end, so earlier reports
    // survive the test.
    if (hadFolder) {
        ASSERT_EQ(qel::fs::TryMove(directory, aside), 0);
    }
    // A plain file under the folder's name makes creating the folder fail.
    qel::fs::WriteFile(directory, "not a folder");
    {
        WordAutomation word;
        word.AddDocument();
        word.TypeText("lost");
        // The failure does not show in the automation status; it reaches the user only through the
        // sink.
        EXPECT_EQ(word.GetStatus(), WordAutomation::Status::Ok);
    }
    qel::DocxApplication::SetFailureSink(nullptr);
    EXPECT_EQ(qel::fs::ReadFile(directory), "not a folder");
    qel::fs::Delete(directory);
    ASSERT_EQ(sink->messages.size(), 1u);
    // Exactly one message is shown, starting with a fixed lead-in followed by the cause.
    EXPECT_TRUE(sink->messages.front().starts_with("The report could not be written: ")) << sink->messages.front();
    if (hadFolder) {
        ASSERT_EQ(qel::fs::TryMove(aside, directory), 0);
    }
}

// A report killed while it is written (the file-size limit stops it half
// way) leaves its temporary; the next report takes it away. Nothing but
// reports stays in the folder.
TEST_F(DocxReportTest, AKilledReportLeavesNothingOnceTheNextIsWritten)
{
    if (qel::fs::ThisTemporaryWriter().machine.empty())
        GTEST_SKIP() << "no boot id here: nothing is tidied";
    const std::string directory = qel::GetReportsDirectory();
    qel::fs::MakeDirectory(directory);
    const std::set<std::string> before = ListReports();
    const int result = sondrake::test::RunInChild([] {
        // With SIGXFSZ at its default action, a write past the file-size limit kills the child
        // instead of returning an error. The zero core limit keeps that kill from dumping core.
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        rlimit fileSize{};
        constexpr rlim_t kLimit = 2048;
        // Only the soft limit is lowered, which needs a hard limit above 2048 bytes. Where that is
        // not possible the child answers kChildCannotRun and the test is skipped.
        if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_max <= kLimit)
            return sondrake::test::kChildCannotRun;
        WordAutomation word;
        word.AddDocument();
        word.TypeText("a report longer than the limit");
        Clipboard::SetImage(MakePicture(200, 200));
        word.Paste();
        // The limit is set only after the text and picture are in, so the setup is not cut short;
        // the writing that follows runs under 2048 bytes.
        fileSize.rlim_cur = kLimit;
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return sondrake::test::kChildCannotRun;
        return 0; // the report is written as word goes
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "no child can be killed mid-write here";
    // The test reads -1 as the child having been stopped before it returned.
    ASSERT_EQ(result, -1) << "the report was not stopped";
    std::vector<std::string> left;
    for (const std::string& name : ListReports())
        if (!before.contains(name))
            left.push_back(name);
    ASSERT_EQ(left.size(), 1u) << "the killed report left no temporary: it was not killed while writing";
    // The one file left behind is the temporary, not a file with a report's .docx name.
    EXPECT_FALSE(left.front().ends_with(".docx")) << left.front();

    // Writing this next report is what removes the leftover temporary.
    const std::string path = MakeReport([](WordAutomation& word) { word.TypeText("next"); });
    EXPECT_EQ(ReadArchive(path).parts.count("word/document.xml"), 1u);
    for (const std::string& name : ListReports())
        EXPECT_TRUE(name.ends_with(".docx")) << name;
}

// Keeps how each report was announced.
class RecordingOutcomeSink final : public qel::IReportFailureSink {
public:
    void ShowFailure(const std::string& message) noexcept override { outcomes.push_back("failed: " + message); }
    void ShowWritten(const std::string& path) noexcept override { outcomes.push_back("written: " + path); }
    void ShowStopped(const std::string& path, std::size_t written, std::size_t count) noexcept override
    {
        outcomes.push_back(fmt::format("stopped {} of {}: {}", written, count, path));
    }
    std::vector<std::string> outcomes;
};

// Shows nothing: the items carry no pictures.
class NoPictures final : public qel::IReportPictureSource {
public:
    void ShowItem(const qel::ReportItem&) override {}
    std::vector<qel::IReportView*> GetViews() override { return {}; }
};

// A report whose writer goes before its last result (closed early, or a
// result that failed) is announced, in the log and to the user, as stopped
// after the results written, with where its part is; never as a report
// written whole. A report of every result is announced as written.
TEST_F(DocxReportTest, AReportLeftBeforeItsLastResultIsAnnouncedAsStopped)
{
    const auto sink = std::make_shared<RecordingOutcomeSink>();
    qel::DocxApplication::SetFailureSink(sink);
    qel::fs::MakeDirectory(qel::fs::GetDataDirectory());
    qel::OpenLog();
    const std::string logPath = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    // Zero and two of three results stop the report early; three writes every result.
    for (const std::size_t written : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(written);
        sink->outcomes.clear();
        // Remembering the log's length lets the checks below read only the lines this case added.
        const std::size_t logBefore = qel::fs::ReadFile(logPath).size();
        std::vector<qel::ReportItem> items(3);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Ids 10, 11 and 12 give the "Scan ID: #10" to "#12" texts looked for in the document
            // below.
            items[i].id = 10 + i;
            items[i].nodeName = "Board";
        }
        NoPictures pictures;
        const std::set<std::string> before = ListReports();
        {
            WordAutomation word;
            // Locals are destroyed in reverse order, so writer goes before the word it was given
            // at the closing brace.
            qel::ReportWriter writer(word, pictures, items, std::chrono::milliseconds(0));
            writer.Begin("1.0", std::chrono::system_clock::now());
            for (std::size_t i = 0; i < written; ++i)
                ASSERT_TRUE(writer.WriteNext());
        }
        std::vector<std::string> added;
        for (const std::string& name : ListReports())
            if (!before.contains(name))
                added.push_back(qel::GetReportsDirectory() + "/" + name);
        ASSERT_EQ(added.size(), 1u);
        const std::string& path = added.front();
        const std::string log = qel::fs::ReadFile(logPath).substr(logBefore);
        ASSERT_EQ(sink->outcomes.size(), 1u);
        // Fewer results written than items means the report was left early.
        if (written < items.size()) {
            EXPECT_EQ(sink->outcomes[0], fmt::format("stopped {} of 3: {}", written, path));
            EXPECT_NE(log.find(fmt::format("Warning: Report stopped after {} of 3 results; the part written is in "
                                           "\"{}\"",
                                           written, path)),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Report written to"), std::string::npos) << log;
        } else {
            EXPECT_EQ(sink->outcomes[0], "written: " + path);
            EXPECT_NE(log.find("Report written to \"" + path + "\""), std::string::npos) << log;
            EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
        }
        // The part written is a whole document: its results, then nothing.
        const Archive archive = ReadArchive(path);
        ASSERT_TRUE(archive.parts.contains("word/document.xml"));
        const std::string& document = archive.parts.at("word/document.xml");
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(document.find(fmt::format("Scan ID: #{}", 10 + i)) != std::string::npos, i < written) << i;
    }
    // Closing the log and clearing the sink undo this test's process-wide setup.
    qel::CloseLog();
    qel::DocxApplication::SetFailureSink(nullptr);
}

// A document of another automation server is not ours to mark.
TEST(ReportStopMark, OnlyADocumentOfThisServerIsMarked)
{
    // A null document is not marked.
    EXPECT_FALSE(qel::MarkReportStopped(nullptr, 1, 2));
    WordAutomation word;
    word.AddDocument();
    ASSERT_NE(word.GetDocument(), nullptr);
    // A document made by this process's own automation client is marked.
    EXPECT_TRUE(qel::MarkReportStopped(word.GetDocument(), 1, 2));
}

} // namespace
