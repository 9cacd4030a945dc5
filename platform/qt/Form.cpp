#include "Form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QScreen>

#include "Accessibility.h"
#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "X11Desktop.h"

namespace {

// Where Qt's scaled coordinates put a point of the screen's own pixels: each screen keeps its
// top-left corner and scales from there.
QPoint LogicalPosition(const QPoint& devicePosition) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  for (const QScreen* candidate : QGuiApplication::screens()) {
    const QRect logical = candidate->geometry();
    if (QRect(logical.topLeft(), logical.size() * candidate->devicePixelRatio())
            .contains(devicePosition)) {
      screen = candidate;
    }
  }
  if (!screen) {
    return devicePosition;
  }
  const QPoint origin = screen->geometry().topLeft();
  return origin + (devicePosition - origin) / screen->devicePixelRatio();
}

class TFormWidget : public QWidget {
 public:
  explicit TFormWidget(TForm& form) : form_(form) { ShowAsFrame(*this); }

 protected:
  bool event(QEvent* event) override {
    // Panels and docks name the program's window by the application title, its title bar by
    // the form's caption.
    if (event->type() == QEvent::WinIdChange) {
      NameForDesktop(*this, ApplicationState().title);
    }
    return QWidget::event(event);
  }
  void closeEvent(QCloseEvent* event) override {
    // The user's close goes the way of TForm::Close: the main form stays until Run ends.
    event->ignore();
    form_.Close();
  }

 private:
  TForm& form_;
};

class TFormImpl : public TControl::TImpl {
 public:
  explicit TFormImpl(TForm& form) : TImpl(new TFormWidget(form), nullptr) { ApplyFrame(); }

  void SetCaption(const QString& caption) override { Widget()->setWindowTitle(caption); }
  QString Caption() const override { return Widget()->windowTitle(); }
  // A form's left and top are the screen's own pixels, as on Windows, at every scale.
  void SetBounds(int left, int top, int width, int height) override {
    framePosition_ = QPoint(left, top);
    Widget()->move(LogicalPosition(framePosition_));
    clientSize_ = QSize(width, height);
    ApplyFrame();
    placePending_ = !Widget()->isVisible();
    if (!placePending_) {
      PlaceFrameOnDesktop(*Widget(), framePosition_);
    }
  }
  // The window manager is told the exact place before it maps the window.
  void PlaceBeforeShowing() {
    if (placePending_) {
      PlaceFrameOnDesktop(*Widget(), framePosition_);
      placePending_ = false;
    }
  }

  void SetBorderStyle(TBorderStyle borderStyle) {
    borderStyle_ = borderStyle;
    ApplyFrame();
  }
  void SetBorderIcons(const TBorderIcons& borderIcons) {
    borderIcons_ = borderIcons;
    ApplyFrame();
  }

 private:
  void ApplyFrame() {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_.count(biSystemMenu)) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (borderIcons_.count(biMinimize)) {
      flags |= Qt::WindowMinimizeButtonHint;
    }
    if (borderIcons_.count(biMaximize) && borderStyle_ == bsSizeable) {
      flags |= Qt::WindowMaximizeButtonHint;
    }
    QWidget* widget = Widget();
    if (widget->windowFlags() != flags) {
      const bool visible = widget->isVisible();
      widget->setWindowFlags(flags);  // hides a shown window
      widget->setVisible(visible);
    }
    if (borderStyle_ == bsSingle) {
      widget->setFixedSize(clientSize_);
    } else {
      widget->setMinimumSize(0, 0);
      widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      widget->resize(clientSize_);
    }
  }

  QPoint framePosition_;
  bool placePending_ = false;
  QSize clientSize_{0, 0};
  TBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
};

TFormImpl& FormImpl(const TForm& form) {
  return static_cast<TFormImpl&>(form.Impl());
}

}  // namespace

TForm::TForm() : TWinControl(std::make_unique<TFormImpl>(*this)) {
  SetColor(clBtnFace);
}

TForm::~TForm() {
  ApplicationState().forms.Forget(this);
}

void TForm::SetBorderStyle(TBorderStyle borderStyle) {
  FormImpl(*this).SetBorderStyle(borderStyle);
}

void TForm::SetBorderIcons(const TBorderIcons& borderIcons) {
  FormImpl(*this).SetBorderIcons(borderIcons);
}

void TForm::SetColor(TColor color) {
  QWidget* widget = Impl().Widget();
  QPalette palette = widget->palette();
  switch (color) {
    case clBtnFace:
      palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
      break;
  }
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

void TForm::Show() {
  const std::vector<QWidget*> chain = Impl().RebuildTabChain();
  QWidget* widget = Impl().Widget();
  FormImpl(*this).PlaceBeforeShowing();
  widget->show();
  widget->raise();
  widget->activateWindow();
  // Also where no window manager activates the window, it starts with the focus on the first
  // control of the tab order that takes it.
  for (QWidget* control : chain) {
    if (widget->focusWidget()) {
      break;
    }
    control->setFocus(Qt::TabFocusReason);
  }
}

void TForm::Close() {
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else {
    Impl().Widget()->hide();
  }
}
