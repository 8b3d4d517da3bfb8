// The tray icon's dbusmenu and its handshake with the owner's menu, driven
// without a bus: every question answered in every state of the owner's menu,
// and the timers running on the context they were given.
#include "platform/desktop/panel_menu.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/panel_item.h"

namespace {

using layer::BusReply;
using layer::BusReplyPtr;
using layer::PanelMenu;
using layer::PanelMenuEntry;

// What one call was answered: a value's text or an error's name.
struct Answer {
    bool given = false;
    std::string value;
    std::string error;
};

class RecordedReply : public BusReply {
  public:
    explicit RecordedReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    ~RecordedReply() override {
        if (!answer_->given)
            Fail("dropped", "");
    }
    void Return(GVariant* value) override {
        answer_->given = true;
        if (value) {
            g_variant_ref_sink(value);
            gchar* text = g_variant_print(value, FALSE);
            answer_->value = text;
            g_free(text);
            g_variant_unref(value);
        }
    }
    void Fail(const std::string& name, const std::string&) override {
        answer_->given = true;
        answer_->error = name;
    }

  private:
    std::shared_ptr<Answer> answer_;
};

const std::vector<PanelMenuEntry> kDisableMenu = {{1001, "&Disable", false, false, false},
                                                  {0, "", true, false, false},
                                                  {1003, "Cancel", false, false, false}};

class PanelMenuTest : public testing::Test {
  public:
    PanelMenuTest() : context_(g_main_context_new()) {
        layer::PanelMenuOwner owner;
        owner.wanted = [this] {
            ++wanted_;
            if (opensOnClick_)
                menu_->OwnerMenuOpened(kDisableMenu, true);
        };
        owner.done = [this](uint32_t command) { done_.push_back(command); };
        owner.notOpened = [this] { ++notOpened_; };
        owner.emit = [](const char*, GVariant* args) {
            if (args)
                g_variant_unref(g_variant_ref_sink(args));
        };
        menu_.emplace(context_, owner);
    }
    ~PanelMenuTest() override {
        menu_.reset();
        g_main_context_unref(context_);
    }

    std::shared_ptr<Answer> Call(const std::string& method, GVariant* args) {
        auto answer = std::make_shared<Answer>();
        if (args)
            g_variant_ref_sink(args);
        menu_->Call(method, args, std::make_unique<RecordedReply>(answer));
        if (args)
            g_variant_unref(args);
        return answer;
    }
    std::shared_ptr<Answer> GetLayout() {
        const gchar* none[] = {nullptr};
        return Call("GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    }
    std::shared_ptr<Answer> Event(int32_t id, const char* event) {
        return Call("Event", g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    }
    // Turns the menu's context until `answer` is given or `seconds` pass.
    bool AnsweredWithin(const std::shared_ptr<Answer>& answer, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!answer->given && std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(context_, FALSE))
                g_usleep(1000);
        }
        return answer->given;
    }

    GMainContext* context_;
    std::optional<PanelMenu> menu_;
    bool opensOnClick_ = false;
    int wanted_ = 0, notOpened_ = 0;
    std::vector<uint32_t> done_;
};

// The timer that gives up on an owner that opens no menu runs on the context
// the menu was given, not on GLib's global one that no thread of ours turns.
TEST_F(PanelMenuTest, AnOwnerThatOpensNoMenuIsGivenUpOnWithinASecond) {
    std::shared_ptr<Answer> first = GetLayout();
    std::shared_ptr<Answer> second = Call("AboutToShow", g_variant_new("(i)", 0));
    EXPECT_EQ(wanted_, 1) << "one click for both questions";
    EXPECT_FALSE(first->given);
    ASSERT_TRUE(AnsweredWithin(first, 1.0));
    EXPECT_TRUE(second->given);
    EXPECT_EQ(second->value, "(false,)");
    EXPECT_EQ(notOpened_, 1);
    EXPECT_FALSE(menu_->Asked());
    // Nothing stays asked: the next question asks the owner again.
    opensOnClick_ = true;
    std::shared_ptr<Answer> third = GetLayout();
    EXPECT_TRUE(third->given);
    EXPECT_EQ(wanted_, 2);
    EXPECT_NE(third->value.find("'_Disable'"), std::string::npos) << third->value;
}

// The owner's menu in each of its states, and the panel's two questions for
// the menu: each is answered at once or within the wait, never left asked.
TEST_F(PanelMenuTest, EveryStateOfTheOwnersMenuAnswersTheMenuQuestions) {
    struct Case {
        const char* state;
        std::function<void(PanelMenuTest&)> enter;
        bool layoutAtOnce;  // GetLayout answered without waiting for the owner
        bool showAtOnce;    // the same for AboutToShow
    };
    const Case cases[] = {
        {"open on the screen (a click, Activate or ContextMenu)",
         [](PanelMenuTest& t) { t.menu_->OwnerMenuOpened(kDisableMenu, false); }, true, true},
        {"open for the panel",
         [](PanelMenuTest& t) { t.menu_->OwnerMenuOpened(kDisableMenu, true); }, true, true},
        {"opening: asked, not yet open", [](PanelMenuTest& t) { t.GetLayout(); }, false, false},
        {"ended without a pick: its items known",
         [](PanelMenuTest& t) {
             t.menu_->OwnerMenuOpened(kDisableMenu, false);
             t.menu_->OwnerMenuClosed();
         },
         true, false},
        {"the owner busy or disabled: opens nothing", [](PanelMenuTest&) {}, false, false},
        {"the item ending", [](PanelMenuTest& t) { t.menu_->Close(); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        menu_.reset();
        wanted_ = 0;
        layer::PanelMenuOwner owner;
        owner.wanted = [this] { ++wanted_; };
        owner.done = [this](uint32_t command) { done_.push_back(command); };
        menu_.emplace(context_, owner);
        c.enter(*this);
        int before = wanted_;
        for (bool layout : {true, false}) {
            std::shared_ptr<Answer> answer =
                layout ? GetLayout() : Call("AboutToShow", g_variant_new("(i)", 0));
            EXPECT_EQ(answer->given, layout ? c.layoutAtOnce : c.showAtOnce)
                << (layout ? "GetLayout" : "AboutToShow");
            EXPECT_TRUE(AnsweredWithin(answer, 1.0)) << (layout ? "GetLayout" : "AboutToShow");
            EXPECT_TRUE(answer->error.empty()) << answer->error;
        }
        // A click for each question that waited, at most.
        EXPECT_LE(wanted_ - before, (c.layoutAtOnce ? 0 : 1) + (c.showAtOnce ? 0 : 1));
        EXPECT_FALSE(menu_->Asked());
        EXPECT_EQ(menu_->Waiting(), 0u);
    }
}

// A panel that asks for the layout again and again (at registration, after
// each LayoutUpdated) opens no menu behind the person's back once the items
// are known.
TEST_F(PanelMenuTest, RepeatedLayoutQuestionsDoNotOpenTheOwnersMenu) {
    menu_->OwnerMenuOpened(kDisableMenu, true);
    menu_->OwnerMenuClosed();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(GetLayout()->given);
    EXPECT_EQ(wanted_, 0);
    // Shown without an AboutToShow: the owner is asked then.
    Event(0, "opened");
    EXPECT_EQ(wanted_, 1);
}

// The panel picks from whatever menu the owner has open; its "closed" takes
// away only a menu opened for it.
TEST_F(PanelMenuTest, ThePanelPicksFromTheOpenMenuAndClosesOnlyItsOwn) {
    menu_->OwnerMenuOpened(kDisableMenu, false);
    Event(0, "opened");
    Event(0, "closed");
    EXPECT_TRUE(done_.empty()) << "the menu on the screen stays for the person";
    Event(1001, "clicked");
    EXPECT_EQ(done_, std::vector<uint32_t>{1001});

    done_.clear();
    menu_->OwnerMenuClosed();
    menu_->OwnerMenuOpened(kDisableMenu, true);
    Event(0, "opened");
    Event(0, "closed");
    EXPECT_EQ(done_, std::vector<uint32_t>{0});

    // A menu opened for a panel that never shows it goes after the wait.
    done_.clear();
    menu_->OwnerMenuClosed();
    menu_->OwnerMenuOpened(kDisableMenu, true);
    menu_->UnshownWaitEnded();
    EXPECT_EQ(done_, std::vector<uint32_t>{0});

    // A click on the panel while no menu is open opens it and picks.
    done_.clear();
    menu_->OwnerMenuClosed();
    opensOnClick_ = true;
    menu_.reset();
    layer::PanelMenuOwner owner;
    owner.wanted = [this] { menu_->OwnerMenuOpened(kDisableMenu, true); };
    owner.done = [this](uint32_t command) { done_.push_back(command); };
    menu_.emplace(context_, owner);
    menu_->OwnerMenuOpened(kDisableMenu, false);  // the panel learns the items
    menu_->OwnerMenuClosed();
    Event(1003, "clicked");
    EXPECT_EQ(done_, std::vector<uint32_t>{1003});
}

// Calls no panel should send: each gets a value or an error at once.
TEST_F(PanelMenuTest, CallsNoPanelShouldSendAreAnsweredAtOnce) {
    menu_->OwnerMenuOpened(kDisableMenu, false);
    const gchar* none[] = {nullptr};
    std::string longName(64 * 1024, 'x');
    struct Case {
        const char* method;
        GVariant* args;
        const char* error;  // null: a value
    };
    GVariantBuilder many;
    g_variant_builder_init(&many, G_VARIANT_TYPE("a(isvu)"));
    for (int i = 0; i < 500; ++i)
        g_variant_builder_add(&many, "(isvu)", i * 7 - 1000, i % 2 ? "hovered" : "clicked",
                              g_variant_new_string("x"), 0u);
    const Case cases[] = {
        {"NoSuchMethod", g_variant_new("()"), layer::kUnknownMethodError},
        {"GetLayout", g_variant_new("(s)", "x"), layer::kInvalidArgsError},
        {"GetLayout", nullptr, layer::kInvalidArgsError},
        {"GetLayout", g_variant_new("(ii^as)", INT_MIN, INT_MAX, none), nullptr},
        {"GetLayout", g_variant_new("(ii^as)", 0, INT_MIN, none), nullptr},
        {"GetProperty", g_variant_new("(is)", INT_MAX, "label"), "com.canonical.dbusmenu.Error"},
        {"GetProperty", g_variant_new("(is)", 1001, longName.c_str()),
         "com.canonical.dbusmenu.Error"},
        {"GetProperty", g_variant_new("(is)", 1001, "label"), nullptr},
        {"GetGroupProperties",
         g_variant_new("(@ai^as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), none),
         nullptr},
        {"Event",
         g_variant_new("(isvu)", INT_MIN, longName.c_str(), g_variant_new("(ss)", "a", "b"),
                       UINT_MAX),
         nullptr},
        {"Event", g_variant_new("(isvu)", 0, "opened", g_variant_new_double(1.5), 0u), nullptr},
        {"EventGroup",
         g_variant_new("(@a(isvu))", g_variant_new_array(G_VARIANT_TYPE("(isvu)"), nullptr, 0)),
         nullptr},
        {"EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&many)), nullptr},
        {"AboutToShow", g_variant_new("(i)", INT_MIN), nullptr},
        {"AboutToShowGroup",
         g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::shared_ptr<Answer> answer = Call(c.method, c.args);
        ASSERT_TRUE(answer->given);
        EXPECT_EQ(answer->error, c.error ? c.error : "");
    }
}

// The icon's object: the same for its methods.
TEST(PanelItemTest, CallsAreCheckedAndClicksPassedOn) {
    std::vector<std::pair<int, int>> clicks;
    layer::PanelItem item("kestrand", [&](int x, int y, bool) { clicks.emplace_back(x, y); });
    struct Case {
        const char* method;
        GVariant* args;
        const char* error;
    };
    const Case cases[] = {
        {"ContextMenu", g_variant_new("(ii)", INT_MIN, INT_MAX), nullptr},
        {"Activate", g_variant_new("(ii)", -1, -1), nullptr},
        {"Activate", g_variant_new("(s)", "x"), layer::kInvalidArgsError},
        {"Scroll", g_variant_new("(is)", 5, "vertical"), nullptr},
        {"Quit", g_variant_new("()"), layer::kUnknownMethodError},
    };
    for (const Case& c : cases) {
        auto answer = std::make_shared<Answer>();
        g_variant_ref_sink(c.args);
        item.Call(c.method, c.args, std::make_unique<RecordedReply>(answer));
        g_variant_unref(c.args);
        EXPECT_TRUE(answer->given) << c.method;
        EXPECT_EQ(answer->error, c.error ? c.error : "") << c.method;
    }
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(item.SetTip("\xff not UTF-8"));
    GVariant* title = g_variant_ref_sink(item.Property("Title"));
    EXPECT_STREQ(g_variant_get_string(title, nullptr), "?");
    g_variant_unref(title);
    EXPECT_EQ(item.Property("NoSuchProperty"), nullptr);
}

}  // namespace
