// What a screen reader reads (the QAccessible interfaces the AT-SPI bridge
// serves, and the events it forwards), the keyboard alone, a dark palette and
// a small window.
#include "tests/ui/UiFixture.h"

#include "ui/ListViewDelegate.h"
#include "ui/LoginView.h"
#include "ui/MXListView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

QString visibleText(QWidget* widget) {
    QString shown = text(widget);
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->textFormat() == Qt::RichText)
        shown.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    shown.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
    return shown.trimmed();
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name) : QString();
}

// The mnemonic letter of a text ("Sign O&ut": u), or none.
QChar mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

class AccessibilityTest : public UiTest {
protected:
    void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
    // The visible controls of the view in front.
    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> out;
        for (QWidget* w : delegate->currentView()->findChildren<QWidget*>())
            // The table's own parts (headers, corner button) are read through the table.
            if (w->isVisibleTo(delegate->window()) && !qobject_cast<QAbstractItemView*>(w->parentWidget()) &&
                !qobject_cast<QHeaderView*>(w) &&
                (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                 qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w)))
                out.push_back(w);
        return out;
    }
    void checkNamesHoldTheirText() {
        for (QWidget* w : controls()) {
            const QString name = accessibleName(w);
            const QString shown = visibleText(w);
            if (qobject_cast<QLabel*>(w) && shown.isEmpty() && !qobject_cast<QLabel*>(w)->pixmap().isNull())
                continue;
            if (!qobject_cast<QLabel*>(w) || !shown.isEmpty()) {
                EXPECT_FALSE(name.isEmpty()) << w->objectName().toStdString();
            }
            // Label in name: the words on the screen are in what is read, "?" and "…" aside.
            QString words = shown;
            words.remove(QRegularExpression(QStringLiteral("[?…]$")));
            EXPECT_TRUE(name.contains(words, Qt::CaseInsensitive))
                << w->objectName().toStdString() << ": \"" << name.toStdString() << "\" against \""
                << shown.toStdString() << "\"";
        }
    }
};

TEST_F(AccessibilityTest, EveryControlIsReadByTheWordsOnTheScreen) {
    launch();
    ASSERT_TRUE(waitFor([&] { return delegate->loginView()->createAccountLink()->text().contains("href"); }));
    checkNamesHoldTheirText();
    signIn();
    delegate->updateConnectStatusText("0.5", 2);
    settle();
    checkNamesHoldTheirText();
    // The role words stay, as descriptions.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(delegate->statusText());
    EXPECT_EQ(status->text(QAccessible::Description), "Work status");
}

TEST_F(AccessibilityTest, AScreenReaderHearsTheSignInTheWorkerAndTheSession) {
    launch();
    LoginView* form = delegate->loginView();
    signInThroughForm(kDevDemoEmail, "wrong");
    ASSERT_TRUE(waitFor([&] {
        return accessibleName(form->loginErrorText()) == "Invalid email or password.";
    })) << accessibleName(form->loginErrorText()).toStdString();

    signIn();
    EXPECT_TRUE(waitFor([&] { return accessibleName(delegate->userNameLabel()) == "Demo Worker"; }));
    EXPECT_EQ(accessibleName(delegate->workButton()), "Start Work");
    EXPECT_EQ(accessibleName(delegate->statusText()), "Not Working");

    clickWorkButton();
    EXPECT_EQ(accessibleName(delegate->workButton()), "Stop Work");
    EXPECT_TRUE(waitFor([&] { return accessibleName(delegate->statusText()) == "Working"; }));
    EXPECT_TRUE(waitFor(
        [&] { return accessibleName(delegate->workedTodayText()) != "Time Worked Today : 00:00:00 "; }));
    EXPECT_TRUE(accessibleName(delegate->workedTodayText()).startsWith("Time Worked Today : 00:00:0"));
}

TEST_F(AccessibilityTest, TabVisitsEveryControlInReadingOrderAndPassesTheTableAsOneStop) {
    launch();
    signIn();
    QWidget* window = delegate->window();
    int asked = 0;
    delegate->tableController()->confirmChoice = [&] {
        return ++asked, false;
    };
    const std::vector<QWidget*> order = {delegate->workButton(),
                                         delegate->memoField(),
                                         delegate->projectListView(),
                                         delegate->refreshButton(),
                                         window->findChild<QPushButton*>("myAccountButton"),
                                         window->findChild<QPushButton*>("homeButton"),
                                         window->findChild<QPushButton*>("signOutButton"),
                                         delegate->workButton()};
    // Keys reach the active window only: on a loaded machine the window manager
    // may not have focused it yet, so ask for it rather than wait on its own pace.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == order.front(); }));
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Tab " << i;
    }
    for (size_t i = order.size() - 1; i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Shift+Tab to " << i;
    }
    // Passing through the table chose nothing and asked nothing.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(delegate->projectListView()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(AccessibilityTest, TheArrowKeysInTheTableAskAsAClickDoes) {
    launch();
    signIn();
    ASSERT_EQ(delegate->tableController()->rows().size(), 2u);
    int asked = 0;
    delegate->tableController()->confirmChoice = [&] {
        return ++asked, false;
    };
    MXListView* table = delegate->projectListView();
    table->setFocus(Qt::TabFocusReason);
    // The first row is current and the active one: moving down reaches the other.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(asked, 1);
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(asked, 1) << "the active row asks nothing";
}

TEST_F(AccessibilityTest, EachMnemonicHasOneMeaning) {
    launch();
    std::map<QChar, std::set<QString>> meanings;
    for (QAction* menu : delegate->window()->menuBar()->actions())
        meanings[mnemonic(menu->text())].insert(menu->text());
    for (QWidget* root : {static_cast<QWidget*>(delegate->loginView()), delegate->mainView()})
        for (QWidget* w : root->findChildren<QWidget*>())
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                meanings[mnemonic(b->text())].insert(b->text());
            else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
                meanings[mnemonic(l->text())].insert(l->text());
    meanings.erase(QChar());
    EXPECT_TRUE(meanings.count(u'm')) << "the Moxtrel menu";
    for (const auto& [key, texts] : meanings)
        EXPECT_EQ(texts.size(), 1u) << "Alt+" << QString(key).toStdString() << ": "
                                    << QStringList(texts.begin(), texts.end()).join(", ").toStdString();
}

double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(AccessibilityTest, UnderADarkPaletteTheProjectNamesContrastWithThePicture) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    launch();
    signIn();
    MXListView* table = delegate->projectListView();
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    const QImage withText = table->viewport()->grab().toImage();
    // The same picture without the words: what lies under each glyph.
    delegate->tableController()->clearTable();
    QCoreApplication::processEvents();
    const QImage bare = table->viewport()->grab().toImage();
    ASSERT_EQ(withText.size(), bare.size());

    std::vector<double> ratios;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (withText.pixel(x, y) != bare.pixel(x, y))
                ratios.push_back(contrast(withText.pixelColor(x, y), bare.pixelColor(x, y)));
    ASSERT_GT(ratios.size(), 20u) << "no text drawn in the first cell";
    // The glyphs' cores (the strongest fifth of the changed pixels), not their anti-aliased edges.
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    const double core = ratios[ratios.size() / 10];
    EXPECT_GE(core, 4.5);
}

// The connection line is the only place the queue and the offline state show: readable in both themes.
TEST_F(AccessibilityTest, TheConnectionLineContrastsWithTheWindowInLightAndDarkPalettes) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3a));
    for (const QPalette& palette : {QApplication::style()->standardPalette(), dark}) {
        QApplication::setPalette(palette);
        launch();
        signIn();
        QLabel* line = delegate->connectStatusText();
        line->ensurePolished();
        const QColor ink = line->palette().color(line->foregroundRole());
        const QColor ground = delegate->window()->palette().color(QPalette::Window);
        EXPECT_GE(contrast(ink, ground), 4.5)
            << ink.name().toStdString() << " on " << ground.name().toStdString();
    }
}

TEST_F(AccessibilityTest, AtSixHundredFortyByFourHundredEightyEveryControlIsInTheWindow) {
    const QString original = QApplication::style()->name();
    // The default style and Fusion (what qt6ct themes use), with its wider metrics.
    for (const QString& style : {original, QStringLiteral("Fusion")}) {
        SCOPED_TRACE(style.toStdString());
        QApplication::setStyle(style);
        launch();
        QMainWindow* window = delegate->window();
        const QSize small(640, 480);
        window->resize(small);
        ASSERT_TRUE(waitFor([&] { return window->size() == small; }))
            << window->width() << "x" << window->height();
        const auto allInside = [&] {
            const QRect area = window->rect();
            for (QWidget* w : controls()) {
                const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
                if (w->width() <= 0 || w->height() <= 0 || !area.contains(at)) {
                    ADD_FAILURE() << w->objectName().toStdString() << " at " << at.x() << "," << at.y() << " "
                                  << at.width() << "x" << at.height();
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(allInside());
        signIn();
        // Online and offline (the time cut to "<unkn"), the connection line shows all its words.
        for (const char* seconds : {"0.52345", "<unknown>"}) {
            SCOPED_TRACE(seconds);
            delegate->updateConnectStatusText(seconds, 12);
            settle();
            EXPECT_EQ(window->size(), small);
            EXPECT_TRUE(allInside());
            QLabel* line = delegate->connectStatusText();
            // (The project list's own reply may have shown its line since.)
            EXPECT_TRUE(text(line).endsWith("tracking updates left to sync")) << text(line).toStdString();
            EXPECT_GE(line->height(), line->heightForWidth(line->width()))
                << "cut to " << line->height() << " pixels of " << line->heightForWidth(line->width());
        }
        // The table takes what is left: room for a few rows at least.
        EXPECT_GE(delegate->projectListView()->height(),
                  3 * delegate->projectListView()->verticalHeader()->defaultSectionSize());
    }
    QApplication::setStyle(original);
}

} // namespace
