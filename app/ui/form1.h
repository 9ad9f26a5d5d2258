#pragma once
// The About window and the splash window: the same picture and texts in the
// same places. About is loaded once and then only hidden and shown again.

#include <QDialog>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The texts and picture both windows show.
struct ProductPanel {
    QFrame* frame = nullptr;
    QLabel* imgLogo = nullptr;
    QLabel* lblCompanyProduct = nullptr;
    QLabel* lblProductName = nullptr;
    QLabel* lblPlatform = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCompany = nullptr;

    // Builds the panel into `owner`; `companyTop` is the link line's top in twips.
    void build(QWidget* owner, int companyTop);
};

class Form1 : public QDialog {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ProductPanel panel;
    QPushButton* Command1 = nullptr;

public slots:
    void Command1_Click();
    void lblCompany_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class frmSplash : public QWidget {
    Q_OBJECT
public:
    // `showMain` is run exactly once, when the splash closes whichever way.
    explicit frmSplash(std::function<void()> showMain, QWidget* parent = nullptr);
    ProductPanel panel;
    QTimer* Timer1 = nullptr;

public slots:
    void Timer1_Timer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finish();
    std::function<void()> m_showMain;
    bool m_done = false;
};

// Puts a top-level window in the middle of its screen.
void centerOnScreen(QWidget* window);
