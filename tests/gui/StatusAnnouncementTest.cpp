#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Application.h"
#include "DragAndDrop.h"
#include "InOutError.h"
#include "QtInternals.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "Unit1.h"

// What the window tells assistive technology while a screen reader listens; run where one can
// (tests/gui/with-accessibility-bus).
namespace {

// An event as Qt sent it: its kind, the role of its object, and the text that a text event
// removed and inserted.
struct TToldEvent {
  QObject* Object;
  QAccessible::Event Type;
  QAccessible::Role Role;
  std::string Removed, Inserted;
};

std::vector<TToldEvent> told;

void NoteEvent(QAccessibleEvent* event) {
  QAccessibleInterface* object = event->accessibleInterface();
  TToldEvent seen{event->object(), event->type(), object ? object->role() : QAccessible::NoRole, "",
                  ""};
  if (event->type() == QAccessible::TextUpdated) {
    const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
    seen.Removed = update->textRemoved().toStdString();
    seen.Inserted = update->textInserted().toStdString();
  } else if (event->type() == QAccessible::TextInserted) {
    seen.Inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted().toStdString();
  }
  told.push_back(seen);
}

// The events told of object.
std::vector<TToldEvent> ToldOf(QObject* object) {
  std::vector<TToldEvent> of;
  for (const TToldEvent& event : told) {
    if (event.Object == object) {
      of.push_back(event);
    }
  }
  return of;
}

TEST(StatusAnnouncementTest, EachNewStatusIsToldAsNewTextOfTheStatusBar) {
  Application->Initialize();
  Application->SetTitle("Ostrel's Quillbrand");
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
      << "no screen reader listens: run under with-accessibility-bus";
  QAccessible::installUpdateHandler(NoteEvent);
  auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  Form1->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*Form1)));
  QWidget* status = QtWidget(Form1->Label8);
  QWidget* attribution = QtWidget(Form1->Label1);

  const TStateFolder state;
  TTempFolder folder;
  told.clear();
  ASSERT_TRUE(DragAndDrop(*QtWidget(Form1->Button1),
                          *FileData({folder.Write("file1.cat", BreedBytes(4, "body", 4))}))
                  .Dropped);
  ASSERT_EQ(Form1->Label8.Caption(), "Progress: Done. Load second file!");
  QTest::qWait(50);
  // Each text that the status line took, the one before it removed.
  std::vector<std::pair<std::string, std::string>> texts;
  for (const TToldEvent& event : ToldOf(status)) {
    EXPECT_EQ(event.Role, QAccessible::StatusBar) << event.Type;
    if (event.Type == QAccessible::TextUpdated) {
      texts.emplace_back(event.Removed, event.Inserted);
    }
  }
  // "loading..." never shows: the outcome is read out once.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Progress: ", "Progress: Done. Load second file!"}};
  EXPECT_EQ(texts, expected);

  // A conversion: the window shows that it saves (the save lets it repaint), then that it saved;
  // "File loaded." and "Breed file converted..." set in between are not read out on their own.
  told.clear();
  ASSERT_TRUE(DragAndDrop(*QtWidget(Form1->Button2),
                          *FileData({folder.Write("file2.cat", BreedBytes(4, "old!", 4))}))
                  .Dropped);
  ASSERT_EQ(Form1->Label8.Caption(), "Progress: File saved. Please open Petz.");
  QTest::qWait(50);
  texts.clear();
  for (const TToldEvent& event : ToldOf(status)) {
    if (event.Type == QAccessible::TextUpdated) {
      texts.emplace_back(event.Removed, event.Inserted);
    }
  }
  const std::vector<std::pair<std::string, std::string>> saved{
      {"Progress: Done. Load second file!", "Progress: Breed file converted. Saving..."},
      {"Progress: Breed file converted. Saving...", "Progress: File saved. Please open Petz."}};
  EXPECT_EQ(texts, saved);

  // The same text again is no news, nor one set and taken back before the loop ran; a label that
  // is no status line tells only of its name.
  told.clear();
  Form1->Label8.SetCaption("Progress: File saved. Please open Petz.");
  Form1->Label1.SetCaption("another attribution");
  QTest::qWait(50);
  EXPECT_TRUE(ToldOf(status).empty());
  Form1->Label8.SetCaption("Progress: loading...");
  Form1->Label8.SetCaption("Progress: File saved. Please open Petz.");
  QTest::qWait(50);
  for (const TToldEvent& event : ToldOf(status)) {
    EXPECT_NE(event.Type, QAccessible::TextUpdated) << event.Inserted;
  }
  for (const TToldEvent& event : ToldOf(attribution)) {
    EXPECT_NE(event.Type, QAccessible::TextUpdated);
    EXPECT_EQ(event.Role, QAccessible::StaticText);
  }

  QAccessible::installUpdateHandler(nullptr);
  Form1 = nullptr;
  form.reset();
  EndApplication();
}

}  // namespace
