/*
 * Plays the user's part in modal dialogs for GUI tests. Each scheduling method queues a step, and
 * a 10 ms timer hands the next step to each newly active modal widget, so a step must be queued
 * before the click or key that opens its dialog. Steps run in queue order, one per dialog. A step
 * given the wrong kind of dialog records a failure and closes it so the test does not block.
 * DismissBox records in Boxes what each box showed, and Failures reports the recorded failures
 * along with any steps left unused.
 */
#include "UserScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest/QTest>

#include "Unit1.h"

TUserScript::TUserScript() {
  // The timer's events are also handled inside the nested event loop that a modal exec runs, which
  // is how steps reach dialogs opened by a blocking call; at 10 ms, the 500-tick limit in Tick is
  // about five seconds.
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  timer_.start();
}

TUserScript::~TUserScript() = default;

void TUserScript::ChooseFile(const std::string& path) {
  steps_.push_back([this, path](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!edit) {
      failures_.push_back("expected an open dialog to choose " + path);
      modal.close();
      return;
    }
    // As a user who types there: the dialog lets what is typed replace the proposed file only
    // while the box has the focus.
    dialog->activateWindow();
    edit->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 2000)) {
      failures_.push_back("the file name box takes no focus");
    }
    // Setting the whole text races nothing; typing key by key would race the completer.
    edit->setText(QString::fromStdString(path));
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

void TUserScript::PickFile(const std::string& name, std::function<void(QFileDialog&)> look) {
  // Waits up to two seconds for a row named exactly name, then clicks and double-clicks its centre
  // as a user would; look, if given, sees the dialog before anything is clicked.
  steps_.push_back([this, name, look](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    auto* list = dialog ? dialog->findChild<QListView*>("listView") : nullptr;
    if (!list) {
      failures_.push_back("expected an open dialog to pick " + name);
      modal.close();
      return;
    }
    if (look) {
      look(*dialog);
    }
    // The dialog lists its folder a moment after it comes up.
    QModelIndex row;
    // Sets row as a side effect when it finds the name, so row is valid only after qWaitFor has
    // returned true.
    const auto listed = [&] {
      for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i) {
        const QModelIndex index = list->model()->index(i, 0, list->rootIndex());
        if (index.data().toString() == QString::fromStdString(name)) {
          row = index;
          return true;
        }
      }
      return false;
    };
    if (!QTest::qWaitFor(listed, 2000)) {
      failures_.push_back("the open dialog does not list " + name);
      modal.close();
      return;
    }
    list->scrollTo(row);
    const QPoint at = list->visualRect(row).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  });
}

void TUserScript::AcceptFile(std::function<void(QFileDialog&)> look) {
  steps_.push_back([this, look](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
    if (!edit) {
      failures_.push_back("expected an open dialog to take its proposal");
      modal.close();
      return;
    }
    if (look) {
      look(*dialog);
    }
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

void TUserScript::CancelFile(std::function<void(QFileDialog&)> look) {
  steps_.push_back([this, look](QWidget& modal) {
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    if (!dialog) {
      failures_.push_back("expected an open dialog to cancel");
      modal.close();
      return;
    }
    if (look) {
      look(*dialog);
    }
    // Matches the button by its text, with or without the mnemonic ampersand; when none matches,
    // reject still ends the dialog so the test goes on.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == "Cancel" || button->text() == "&Cancel") {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    failures_.push_back("the open dialog has no Cancel button");
    dialog->reject();
  });
}

void TUserScript::DismissBox(Qt::Key key, std::function<void()> meanwhile) {
  steps_.push_back([this, key, meanwhile](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    if (!box) {
      failures_.push_back("expected a message box");
      modal.close();
      return;
    }
    // CurrentStatus is taken before the key is pressed, so it records what the status line said
    // while the box was open.
    TBoxSeen seen{box->windowTitle().toStdString(),
                  box->text().toStdString(),
                  box->icon(),
                  {},
                  "",
                  "",
                  CurrentStatus(),
                  0,
                  false};
    if (!box->buttons().isEmpty()) {
      const QAbstractButton* first = box->buttons().first();
      // The horizontal distance of the first button's centre from the box's centre, in box
      // coordinates: 0 means centred, and a negative value means left of centre.
      seen.ButtonOffCentre =
          first->mapTo(box, first->rect().center()).x() - box->rect().center().x();
      seen.ButtonHasIcon = !first->icon().isNull();
    }
    for (QAbstractButton* button : box->buttons()) {
      seen.Buttons.push_back(button->text().toStdString());
    }
    if (box->defaultButton()) {
      seen.DefaultButton = box->defaultButton()->text().toStdString();
    }
    if (box->escapeButton()) {
      seen.EscapeButton = box->escapeButton()->text().toStdString();
    }
    Boxes.push_back(seen);
    // meanwhile runs after the box is recorded but before it is answered, so a test can change
    // things while the box asks.
    if (meanwhile) {
      meanwhile();
    }
    QTest::keyClick(box, key);
  });
}

std::vector<std::string> TUserScript::Failures() const {
  std::vector<std::string> failures = failures_;
  // Steps still queued mean that a dialog the test expected never opened.
  if (!steps_.empty()) {
    failures.push_back(std::to_string(steps_.size()) + " step(s) not taken");
  }
  return failures;
}

void TUserScript::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) {
    return;
  }
  // On later ticks the same modal is the one a step already handled, and it is given no second
  // step.
  if (modal == lastHandled_) {
    // A step that did not dismiss its dialog must not leave the test waiting for ever.
    if (++ticksOnLast_ == 500) {
      failures_.push_back("a dialog stayed open: " + modal->windowTitle().toStdString());
      modal->close();
    }
    return;
  }
  lastHandled_ = modal;
  ticksOnLast_ = 0;
  // With no queued step, the dialog is closed so that the test does not block.
  if (steps_.empty()) {
    failures_.push_back("an unexpected dialog: " + modal->windowTitle().toStdString());
    modal->close();
    return;
  }
  auto step = std::move(steps_.front());
  steps_.pop_front();
  step(*modal);
}

std::string CurrentStatus() {
  // Gives an empty string while no form is set, as after a test has cleared Form1.
  return Form1 ? Form1->Label8.Caption() : "";
}
