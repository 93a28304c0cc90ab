/*
 * Walks the main window through a fixed script of screens, dialogs, menus and awkward folder
 * names, saving PNG pictures at each chosen window size, when an environment variable names an
 * output folder. start_if_asked creates a Walk whose constructor queues every Step through plan().
 * next() takes one step, runs its act, waits its delay, and wait_then_shoot then polls its
 * condition every 50 ms for up to 10 s before shoot takes the picture and moves on. Input is made
 * up by sending mouse and key events straight to widgets. Each step expects the state the earlier
 * steps left behind, and the application quits when the queue is empty.
 */
#include "ui/app/screenshot_walk.h"

#include "ui/app/root_view.h"
#include "ui/components/dialog_layer.h"
#include "ui/components/layout/folder_switcher.h"
#include "ui/components/layout/sidebar.h"
#include "ui/components/layout/title_bar.h"
#include "ui/screens/onboarding.h"
#include "ui/tour/tour.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

namespace app::screenshot_walk {

using navigation::AppScreen;
using navigation::SettingsSection;

namespace {

// Awkward folder names: very long, one very wide glyph, right to left, emoji.
const QString long_name = QString("A folder name that goes on ") + QString(273, QChar('x'));
const QString wide_name = QString(QChar(0xFDFD));
const QString rtl_name = QString::fromUtf8("مجلد أبحاث التعلم الآلي والرؤية الحاسوبية");
const QString emoji_name = QString::fromUtf8("📚 Reading list 👩‍🔬🧪 2026 🇪🇺");

// A press and a release in the middle of `widget`, through the application, as the pointer
// would give them.
void click(QWidget* widget) {
    // A missing widget is reported and skipped, so the walk goes on rather than stopping.
    if (widget == nullptr) {
        std::fprintf(stderr, "walk: nothing to click\n");
        return;
    }
    // The event goes synchronously to the widget at the centre of its rectangle, without the
    // window system's help.
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A key to the open popup (a menu), else to whatever holds the keyboard focus.
void key(int code, const QString& text = {}) {
    // An open menu gets keys first, so Escape and typing reach it rather than the widget focused
    // underneath.
    QWidget* target = QApplication::activePopupWidget();
    if (target == nullptr) {
        target = QApplication::focusWidget();
    }
    if (target == nullptr) {
        std::fprintf(stderr, "walk: no focus for a key\n");
        return;
    }
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Types `text` character by character (whole graphemes are not needed: each code unit pair
// goes as one key).
void type(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair goes out as one key. For example, 📚 takes two UTF-16 units, so one
        // event carries both and i moves on by 2. Other characters go one event each.
        qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        key(0, text.mid(i, n));
        i += n - 1;
    }
}

template <class T>
T* find(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromUtf8(name));
}

class Walk : public QObject {
public:
    // Parented to the root view, so the walk and its pending timers go with the window.
    Walk(RootView* root, QString folder, std::vector<WalkSize> sizes)
        : QObject(root), root_(root), folder_(std::move(folder)), sizes_(std::move(sizes)) {
        plan();
    }

    void start() { next(); }

private:
    struct Step {
        std::function<void()> act;
        // Waited after the act.
        int wait_ms = 0;
        // A picture after the wait, under this name; none for no picture.
        QString shot;
        // Waits until this holds (up to 10 s) before the picture.
        std::function<bool()> until;
    };

    // Queues a step. Steps run strictly in the order queued.
    void then(std::function<void()> act, int wait_ms, QString shot = {},
              std::function<bool()> until = {}) {
        steps_.push_back({std::move(act), wait_ms, std::move(shot), std::move(until)});
    }

    components::layout::sidebar::Sidebar* sidebar() const { return root_->sidebar(); }

    // Four steps: open the switcher, press its new-folder button, type the name, confirm with
    // Return. The dialog picture is taken only when `shot` is not empty.
    void create_folder(const QString& name, const QString& shot) {
        then([this] { click(root_->folder_switcher()->trigger()); }, 200);
        then([this] { click(root_->folder_switcher()->new_folder_button()); }, 200);
        then([name] { type(name); }, 150, shot.isEmpty() ? QString() : shot + "-dialog");
        then([] { key(Qt::Key_Return); }, 250, shot);
    }

    void plan() {
        // Looked up at each step, since the onboarding view is absent when a profile already
        // existed and is deleted once onboarding completes.
        const auto onboarding = [this] { return root_->onboarding(); };
        // No act: the first picture is taken 2600 ms after start.
        then({}, 2600, "onboarding");
        then(
            [onboarding] {
                // With no onboarding view, nothing is typed, but the picture is still taken.
                if (auto* view = onboarding()) {
                    view->name_input()->setFocus();
                    type("Marie Curie");
                    view->field_input()->setFocus();
                    type("machine learning");
                    view->institution_input()->setFocus();
                    type("Institut du Radium");
                }
            },
            200, "onboarding-answered");
        then([] { key(Qt::Key_Return); }, 1100, "shell-entering");
        // Step 0 needs no key because the tour shows on its own. Later steps press Right. Names
        // are padded to two digits, so step 0 gives "tour-01". The picture waits until the card
        // shows that step and no fade is running.
        for (int step = 0; step < tour::step_count; ++step) {
            const auto shown = [this, step] {
                return root_->tour()->visible() && root_->tour()->card()->step() == step &&
                       root_->tour()->fade() == nullptr;
            };
            then(
                step == 0 ? std::function<void()>() : [] { key(Qt::Key_Right); }, 50,
                QString("tour-%1").arg(step + 1, 2, 10, QChar('0')), shown);
        }
        // Next on the last card ends the tour. The picture waits until the overlay is hidden.
        then([this] { click(root_->tour()->card()->next_button()); }, 400, "library",
             [this] { return !root_->tour()->visible(); });

        then([this] { click(sidebar()->item(AppScreen::Annotations)); }, 150, "annotations");
        then([this] { click(sidebar()->item(AppScreen::Paraphrases)); }, 150, "paraphrases");
        then([this] { click(sidebar()->item(AppScreen::Dissemination)); }, 150, "dissemination");
        then([this] { click(sidebar()->item(AppScreen::Library)); }, 150, {});
        then([this] { click(root_->folder_switcher()->trigger()); }, 200, "folder-popup-empty");
        then([this] { click(root_->folder_switcher()->add_first_button()); }, 200,
             "add-folder-dialog");
        then([] { type("Field study"); }, 100, "add-folder-named");
        then([] { key(Qt::Key_Return); }, 250, "library-in-folder");
        then([this] { click(sidebar()->item(AppScreen::EvidenceTable)); }, 150, "evidence-table");
        then([this] { click(root_->folder_switcher()->settings_cog()); }, 150, "folder-settings");

        create_folder(long_name, "folder-long-name");
        create_folder(wide_name, "folder-wide-glyph");
        create_folder(rtl_name, "folder-right-to-left");
        create_folder(emoji_name, "folder-emoji");
        then([this] { click(root_->folder_switcher()->trigger()); }, 200, "folder-popup-list");
        // Typed while the switcher popup is open, so the text goes to the popup.
        then([] { type("RE"); }, 150, "folder-popup-search");
        then([] { key(Qt::Key_Escape); }, 350, {});

        then([this] { click(sidebar()->settings_button()); }, 150, "settings");
        // Pictured in this order as settings-01 to settings-10. The counter is raised before use,
        // so numbering starts at 1.
        const SettingsSection sections[] = {
            SettingsSection::User,           SettingsSection::Storage,
            SettingsSection::Permissions,    SettingsSection::Telemetry,
            SettingsSection::Resources,      SettingsSection::Tags,
            SettingsSection::CitationStyles, SettingsSection::Zotero,
            SettingsSection::Extensions,     SettingsSection::Migration,
        };
        int index = 0;
        for (const SettingsSection section : sections) {
            then([this, section] { click(sidebar()->section(section)); }, 150,
                 QString("settings-%1").arg(++index, 2, 10, QChar('0')));
        }
        then([this] { click(sidebar()->back()); }, 150, "settings-back");

        // Two pictures of the updates dialog: one 80 ms after the click, and one 1200 ms later.
        then([this] { click(sidebar()->version_button()); }, 80, "updates-checking");
        then({}, 1200, "updates-result");
        then([] { key(Qt::Key_Escape); }, 200, {});

        then([this] { click(root_->title_bar()->menu_button()); }, 250, "app-menu");
        then([] { key(Qt::Key_Escape); }, 200, {});

        then([this] { click(sidebar()->toggle()); }, 200, "collapsed");
        then([this] { click(root_->folder_switcher()->trigger()); }, 200, "collapsed-popup");
        then([] { key(Qt::Key_Escape); }, 350, {});
        then([this] { click(sidebar()->settings_button()); }, 150, "collapsed-settings");
        then([this] { click(sidebar()->back()); }, 150, {});
        then([this] { click(sidebar()->toggle()); }, 200, "expanded-again");
    }

    void next() {
        // An empty queue ends the walk: it prints the count of pictures written and quits the
        // application.
        if (steps_.empty()) {
            std::printf("walk: %d pictures in %s\n", pictures_, qPrintable(folder_));
            std::fflush(stdout);
            QApplication::quit();
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        if (step.act) {
            step.act();
        }
        // The wait runs on a timer bound to the walk, and the wait for the condition starts only
        // after that delay.
        QTimer::singleShot(step.wait_ms, this, [this, step = std::move(step)] {
            wait_then_shoot(step, std::chrono::steady_clock::now());
        });
    }

    void wait_then_shoot(const Step& step, std::chrono::steady_clock::time_point since) {
        // Polls every 50 ms. When no condition is set, it holds, or 10 s have passed, the picture
        // is taken anyway and the walk goes on.
        if (step.until && !step.until() &&
            std::chrono::steady_clock::now() - since < std::chrono::seconds(10)) {
            QTimer::singleShot(50, this, [this, step, since] { wait_then_shoot(step, since); });
            return;
        }
        if (!step.shot.isEmpty()) {
            shoot(step.shot);
        }
        next();
    }

    void shoot(const QString& name) {
        // One number per picture name, shared by all sizes, so every size of one moment gets the
        // same number prefix.
        ++stop_;
        const QSize before = root_->size();
        for (const WalkSize& size : sizes_) {
            // An empty size stands for the smallest the window allows: its minimum size hint, at
            // least 1 x 1.
            const QSize wanted = size.value_or(root_->minimumSizeHint().expandedTo(QSize(1, 1)));
            root_->resize(wanted);
            // Three rounds of refresh, events and layout requests let the new size settle before
            // the grab.
            for (int i = 0; i < 3; ++i) {
                root_->refresh();
                QApplication::processEvents();
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            const QImage image = picture(root_);
            // For example `<folder>/03-annotations-900x600.png`. Width and height come from the
            // window's actual size, which can differ from the size asked for.
            const QString file = QString("%1/%2-%3-%4x%5.png")
                                     .arg(folder_)
                                     .arg(stop_, 2, 10, QChar('0'))
                                     .arg(name)
                                     .arg(root_->width())
                                     .arg(root_->height());
            if (image.save(file, "PNG")) {
                ++pictures_;
                std::printf("walk: %s\n", qPrintable(file));
                std::fflush(stdout);
            } else {
                std::fprintf(stderr, "walk: could not write %s\n", qPrintable(file));
            }
        }
        // Puts the window back to its earlier size and redraws, so later steps click where they
        // expect.
        root_->resize(before);
        root_->refresh();
    }

    RootView* root_;
    QString folder_;
    std::vector<WalkSize> sizes_;
    std::deque<Step> steps_;
    int stop_ = 0;
    int pictures_ = 0;
};

} // namespace

// Comma-separated entries, case-insensitive. "min" gives an empty size, and "WxH" with both values
// from 1 to 10000 gives that size. Anything else is dropped. For example, "800x600, min, foo"
// gives [800x600, min]. If no entry is valid, the four default sizes are used.
std::vector<WalkSize> parse_sizes(const QString& text) {
    std::vector<WalkSize> sizes;
    for (const QString& entry : text.split(',', Qt::SkipEmptyParts)) {
        const QString item = entry.trimmed().toLower();
        if (item == "min") {
            sizes.emplace_back(std::nullopt);
            continue;
        }
        const QStringList parts = item.split('x');
        bool wide = false;
        bool high = false;
        if (parts.size() == 2) {
            const int w = parts[0].toInt(&wide);
            const int h = parts[1].toInt(&high);
            if (wide && high && w > 0 && h > 0 && w <= 10000 && h <= 10000) {
                sizes.emplace_back(QSize(w, h));
            }
        }
    }
    if (sizes.empty()) {
        sizes = {QSize(900, 600), QSize(1024, 680), QSize(1600, 1000), std::nullopt};
    }
    return sizes;
}

QImage picture(QWidget* window) {
    // Popups and tooltips are separate top-level windows, so the grab of the main window alone
    // would leave them out.
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    // Menus and tooltips are windows of their own: paint them where they stand.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() ||
            !(top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip)) {
            continue;
        }
        // Placed by turning the popup's global top-left corner into window coordinates.
        painter.drawPixmap(window->mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->grab());
    }
    return image;
}

void start_if_asked(RootView* root) {
    const QString folder = qEnvironmentVariable(folder_variable);
    // Without an output folder, or without a window, no walk starts.
    if (folder.isEmpty() || root == nullptr) {
        return;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "walk: cannot make %s\n", qPrintable(folder));
        return;
    }
    auto* walk = new Walk(root, QDir(folder).absolutePath(),
                          parse_sizes(qEnvironmentVariable(sizes_variable)));
    // Started on the next turn of the event loop, once the window has been set up.
    QTimer::singleShot(0, walk, [walk] { walk->start(); });
}

} // namespace app::screenshot_walk
