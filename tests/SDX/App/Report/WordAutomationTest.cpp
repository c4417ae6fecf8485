/*
 * Drives WordAutomation against a recording fake server and checks the journal of calls it
 * receives. The tests cover the order in which members are reached through document, application,
 * selection and font, and how a missing server or a failing member sets the status and last
 * result. They also cover colour packing and UTF-8/UTF-16 conversion. The world owns every fake
 * object, so after each test every object should be back to the fixture's single reference.
 * CoGetInitializeCount checks that initialization is held once while a WordAutomation lives and
 * undone when it is destroyed.
 */
#include "SDX/App/Report/WordAutomation.hpp"

#include "RecordingServer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qel::com;
using sondrake::test::FakeObject;
using sondrake::test::Journal;
using sondrake::test::kRejected;
using qel::WordAutomation;
using Status = WordAutomation::Status;

// journal and objects are references into world, so they must be declared after it, because
// members are initialized in declaration order.
class WordAutomationTest : public ::testing::Test {
protected:
    // Every object back to the fixture's one reference: nothing held, nothing leaked.
    void ExpectAllReleased()
    {
        // A count of one means only the world's map holds the object.
        for (const auto& [name, object] : objects)
            EXPECT_EQ(object.use_count(), 1) << name;
    }

    sondrake::test::RecordingWorld world;
    std::shared_ptr<Journal>& journal = world.journal;
    std::map<std::string, std::shared_ptr<FakeObject>>& objects = world.objects;
};

TEST_F(WordAutomationTest, CallsReachTheServerInOrderThroughTheSelectionPath)
{
    {
        WordAutomation word;
        EXPECT_EQ(word.GetStatus(), Status::Ok);
        // Construction takes one initialization, which the destructor gives back; the count is
        // checked again once the scope closes.
        EXPECT_EQ(CoGetInitializeCount(), 1);
        word.AddDocument();
        EXPECT_EQ(word.GetStatus(), Status::Ok);
        word.SetVisible(true);
        word.SetFontName("Arial");
        word.SetFontSize(12);
        word.SetBold(true);
        word.SetColor(1.0f, 0.5f, 0.0f);
        word.TypeText("Grüße\n");
        word.Paste();
        word.InsertBreak();
        EXPECT_EQ(word.GetStatus(), Status::Ok);
        EXPECT_EQ(word.GetLastResult(), S_OK);
        // The selection path's objects are released after every operation.
        EXPECT_EQ(objects["selection"].use_count(), 1);
        EXPECT_EQ(objects["font"].use_count(), 1);
    }
    // Each entry reads "object.Member flags args"; the flags follow IDispatch invoke kinds: 1
    // method, 2 property get, 4 property put. Every selection operation walks
    // document.Application, app.Selection and, for font settings, selection.Font afresh. Colour
    // 32767 is red 255 plus green 127 times 256.
    const std::vector<std::string> expected = {
        "app.Documents 2",
        "documents.Add 1",
        "app.Visible 4 1 (put)",
        "document.Application 2", "app.Selection 2", "selection.Font 2", "font.Name 4 'Arial' (put)",
        "document.Application 2", "app.Selection 2", "selection.Font 2", "font.Size 4 12 (put)",
        "document.Application 2", "app.Selection 2", "selection.Font 2", "font.Bold 4 1 (put)",
        "document.Application 2", "app.Selection 2", "selection.Font 2", "font.Color 4 32767 (put)",
        "document.Application 2", "app.Selection 2", "selection.TypeText 1 'Grüße\n'",
        "document.Application 2", "app.Selection 2", "selection.Paste 1",
        "document.Application 2", "app.Selection 2", "selection.InsertBreak 1 7",
    };
    EXPECT_EQ(journal->calls, expected);
    EXPECT_EQ(journal->wrongLocales, 0);
    ExpectAllReleased();
    EXPECT_EQ(CoGetInitializeCount(), 0);
}

TEST_F(WordAutomationTest, WithoutAServerEveryOperationFailsCleanly)
{
    // Each case leaves no usable server: no registration, a factory returning null, or a factory
    // that throws. All must end in NoWord with the HRESULT recorded at construction.
    struct Case {
        const char* name;
        ServerFactory factory;
        HRESULT constructed;
    };
    const Case cases[] = {
        {"not registered", nullptr, CO_E_CLASSSTRING},
        {"factory gives nothing", [] { return std::shared_ptr<IDispatch>(); }, E_FAIL},
        {"factory throws", []() -> std::shared_ptr<IDispatch> { throw std::runtime_error("no"); }, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registration replaces the Word.Application server only while this scope lasts.
        const ServerRegistration missing(u"Word.Application", c.factory);
        {
            WordAutomation word;
            EXPECT_EQ(word.GetStatus(), Status::NoWord);
            EXPECT_EQ(word.GetLastResult(), c.constructed);
            word.AddDocument();
            EXPECT_EQ(word.GetStatus(), Status::NoWord);
            // After a failed AddDocument, selection operations report NoDocument. SetVisible
            // records E_FAIL but leaves the status at NoDocument.
            word.TypeText("text");
            EXPECT_EQ(word.GetStatus(), Status::NoDocument);
            word.SetVisible(true);
            EXPECT_EQ(word.GetLastResult(), E_FAIL);
            EXPECT_EQ(word.GetStatus(), Status::NoDocument);
        }
        EXPECT_EQ(CoGetInitializeCount(), 0);
    }
    // None of the failing cases may reach any fake object.
    EXPECT_TRUE(journal->calls.empty());
}

TEST_F(WordAutomationTest, SelectionOperationsBeforeAddDocumentReachNothing)
{
    WordAutomation word;
    // Selection operations without a document only set NoDocument and send nothing. A later
    // successful AddDocument brings the status back to Ok.
    word.TypeText("early");
    EXPECT_EQ(word.GetStatus(), Status::NoDocument);
    word.SetBold(true);
    EXPECT_EQ(word.GetStatus(), Status::NoDocument);
    word.Paste();
    EXPECT_EQ(word.GetStatus(), Status::NoDocument);
    EXPECT_TRUE(journal->calls.empty());
    word.AddDocument();
    word.TypeText("late");
    EXPECT_EQ(word.GetStatus(), Status::Ok);
    ASSERT_FALSE(journal->calls.empty());
    EXPECT_EQ(journal->calls.back(), "selection.TypeText 1 'late'");
}

TEST_F(WordAutomationTest, ColorValueIsRedGreenBlueInWordOrder)
{
    struct Case {
        float r, g, b;
        std::int32_t value;
    };
    // Each channel is truncated after scaling by 255 and packed as red + green*256 + blue*65536.
    // For example, 0.3 gives 76, and 76*65793 = 5000268; 0.999 red gives 254, not 255.
    const Case cases[] = {
        {1.0f, 0.5f, 0.0f, 32767},     {0.3f, 0.3f, 0.3f, 5000268}, {0.8f, 0.8f, 0.8f, 13421772},
        {0.0f, 0.0f, 0.5f, 8323072},   {0.0f, 0.0f, 0.0f, 0},       {1.0f, 1.0f, 1.0f, 0xFFFFFF},
        {0.999f, 0.0f, 0.0f, 254},
    };
    WordAutomation word;
    word.AddDocument();
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {}, {})", c.r, c.g, c.b));
        EXPECT_EQ(WordAutomation::ColorValue(c.r, c.g, c.b), c.value);
        word.SetColor(c.r, c.g, c.b);
        ASSERT_FALSE(journal->calls.empty());
        // The packed value must reach the server unchanged as the Color property put.
        EXPECT_EQ(journal->calls.back(), fmt::format("font.Color 4 {} (put)", c.value));
    }
}

TEST_F(WordAutomationTest, AFailingMemberEndsTheOperationWithTheTableStatus)
{
    enum class Op { AddDocument, TypeText, SetBold, SetColor, SetVisible, SetFontSize };
    struct Case {
        const char16_t* member;
        bool empty; // answers no object instead of failing
        Op op;
        Status status;
        HRESULT recorded;
        const char* lastCall;
    };
    // Failures before the final call end the operation with CallFailed. Only AddDocument's own
    // steps record the failing HRESULT; the selection path records S_OK, as does a member that
    // answers no object.
    const Case cases[] = {
        {u"Documents", false, Op::AddDocument, Status::CallFailed, kRejected, "app.Documents 2"},
        {u"Documents", true, Op::AddDocument, Status::CallFailed, S_OK, "app.Documents 2"},
        {u"Add", false, Op::AddDocument, Status::CallFailed, kRejected, "documents.Add 1"},
        {u"Application", false, Op::TypeText, Status::CallFailed, S_OK, "document.Application 2"},
        {u"Selection", false, Op::SetBold, Status::CallFailed, S_OK, "app.Selection 2"},
        {u"Selection", true, Op::TypeText, Status::CallFailed, S_OK, "app.Selection 2"},
        {u"Font", false, Op::SetColor, Status::CallFailed, S_OK, "selection.Font 2"},
        // Final calls: the status stays Ok; only some record the result.
        {u"TypeText", false, Op::TypeText, Status::Ok, S_OK, "selection.TypeText 1 'x'"},
        {u"Bold", false, Op::SetBold, Status::Ok, kRejected, "font.Bold 4 1 (put)"},
        {u"Size", false, Op::SetFontSize, Status::Ok, kRejected, "font.Size 4 9 (put)"},
        {u"Visible", false, Op::SetVisible, Status::Ok, kRejected, "app.Visible 4 0 (put)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.member));
        // The world persists across cases, so the journal and both injection sets are cleared to
        // keep one case's failure from reaching the next.
        journal->calls.clear();
        journal->failing.clear();
        journal->empty.clear();
        {
            WordAutomation word;
            // The document is added before the failure is injected, so only the operation under
            // test meets it.
            if (c.op != Op::AddDocument) {
                word.AddDocument();
                ASSERT_EQ(word.GetStatus(), Status::Ok);
            }
            (c.empty ? journal->empty : journal->failing).insert(c.member);
            switch (c.op) {
            case Op::AddDocument: word.AddDocument(); break;
            case Op::TypeText: word.TypeText("x"); break;
            case Op::SetBold: word.SetBold(true); break;
            case Op::SetColor: word.SetColor(1, 1, 1); break;
            case Op::SetVisible: word.SetVisible(false); break;
            case Op::SetFontSize: word.SetFontSize(9); break;
            }
            EXPECT_EQ(word.GetStatus(), c.status);
            EXPECT_EQ(word.GetLastResult(), c.recorded);
            // No call follows the failing one.
            ASSERT_FALSE(journal->calls.empty());
            EXPECT_EQ(journal->calls.back(), c.lastCall);
        }
        // Objects fetched before the failing member must still be released.
        ExpectAllReleased();
    }
}

// Malformed UTF-8 is dropped byte by byte rather than replaced, so the text around it survives.
// Converting valid text to UTF-8 and back must return it unchanged.
TEST(AutomationText, Utf8ToUtf16DropsMalformedSequences)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", u"ä€😀"},
        {"a\xFF" "b", u"ab"},
        {"a\xC3", u"a"},                 // cut short
        {"\xC0\xAF" "x", u"x"},          // overlong
        {"\xED\xA0\x80" "y", u"y"},      // encoded surrogate
        {"\x80\x80z", u"z"},             // stray continuations
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(c.out)), c.out);
    }
    // A lone high surrogate is dropped when converting to UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}), "ab");
}

} // namespace
