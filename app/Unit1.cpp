#include "Unit1.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "Application.h"
#include "BreedLoader.h"
#include "BreedSave.h"
#include "FilePath.h"
#include "InterruptDeferral.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"
#include "SaveErrors.h"
#include "UndoHistory.h"

TForm1* Form1 = nullptr;
TConverterState ConverterState;

namespace {

const char* const BreedFilter = "Petz breed files (*.cat, *.dog)|*.cat;*.dog";
const char* const NotConverted = "Progress: Error. File can`t be converted!.";
const char* const Saved = "Progress: File saved. Please open Petz.";
const char* const Undone = "Progress: Conversion undone.";
const char* const NotUndone = "Progress: Error. Conversion not undone.";

// Asks for a breed file in dialog; false when the user cancelled.
bool Choose(TOpenDialog& dialog) {
  dialog.SetFilter(BreedFilter);
  return dialog.Execute();
}

void Load(const TOpenDialog& dialog, TBreedStore& store) {
  // What the undo keeps is no breed: loaded as file 2 it would be converted over.
  if (IsKeptForUndo(dialog.FileName())) {
    throw EKeptForUndo();
  }
  LoadBreedFile(dialog.FileName(), store, [] { Form1->Label8.SetCaption("Progress: loading..."); });
}

// What loading file 1 does once its name is in OpenDialog1, chosen there or dropped.
void LoadFile1(TForm1& form) {
  Load(form.OpenDialog1, ConverterState.Store1);
  std::tie(ConverterState.Start1, ConverterState.End1) =
      LocateRegion(ConverterState, ConverterState.Store1);
  form.Label8.SetCaption("Progress: Done. Load second file!");
  form.Button2.SetEnabled(true);
  // Enter goes on with file 2, not back to file 1.
  form.Button2.SetFocus();
}

// What loading file 2 does once its name is in OpenDialog2, chosen there or dropped.
void LoadFile2(TForm1& form) {
  Load(form.OpenDialog2, ConverterState.Store2);
  form.Label8.SetCaption("Progress: File loaded.");
  std::tie(ConverterState.Start2, ConverterState.End2) =
      LocateRegion(ConverterState, ConverterState.Store2);
  ConvertAndSave();
  form.Button2.SetEnabled(false);
}

// What the window says of a conversion whose file another program has written since.
std::string ChangedSinceConverted(const TUndoRecord& record) {
  return "\"" + record.Target +
         "\" was changed by another program after it was converted, so the conversion was not "
         "undone. Its content from before the conversion is kept in \"" +
         record.Kept + "\".";
}

}  // namespace

TForm1::TForm1()
    : GroupBox1(*this),
      Button1(GroupBox1),
      Button2(GroupBox1),
      OpenDialog1(*this),
      Label8(*this),
      OpenDialog2(*this),
      Label1(*this),
      PopupMenu1(*this) {
  SetCaption("Quillbrand");
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu, biMinimize});
  SetBounds(235, 146, 418, 83);
  SetColor(clBtnFace);
  SetFont({"MS Sans Serif", 11, "Liberation Sans", fcDefaultCharset});

  GroupBox1.SetBounds(8, 8, 177, 49);
  GroupBox1.SetCaption("Breedfile");
  GroupBox1.SetTabOrder(0);

  Button1.SetBounds(8, 16, 75, 25);
  Button1.SetCaption("Load File 1");
  Button1.SetTabOrder(0);
  Button1.OnClick = [this](TObject* sender) { Button1Click(sender); };
  Button1.OnDropFile = [this](TObject* sender, const std::string& fileName) {
    Button1DropFile(sender, fileName);
  };

  Button2.SetBounds(88, 16, 75, 25);
  Button2.SetCaption("Load File 2");
  Button2.SetEnabled(false);
  Button2.SetTabOrder(1);
  Button2.OnClick = [this](TObject* sender) { Button2Click(sender); };
  Button2.OnDropFile = [this](TObject* sender, const std::string& fileName) {
    Button2DropFile(sender, fileName);
  };

  Label8.SetBounds(192, 32, 47, 13);
  Label8.SetAutoSize(true);
  Label8.SetStatusLine(true);
  Label8.SetCaption("Progress: ");

  Label1.SetBounds(8, 64, 338, 14);
  Label1.SetFont({"Times New Roman", 11, "Liberation Serif", fcAnsiCharset});
  Label1.SetCaption("Quillbrand by Ostrel - gives one Petz breed file the region of another");

  PopupMenu1.Add("Undo the last conversion", {'Z', true},
                 [this](TObject* sender) { UndoClick(sender); });
}

void TForm1::Button1Click(TObject*) {
  if (!Choose(OpenDialog1)) {
    return;
  }
  LoadFile1(*this);
}

void TForm1::Button1DropFile(TObject*, const std::string& FileName) {
  OpenDialog1.SetFileName(FileName);
  LoadFile1(*this);
}

void TForm1::Button2Click(TObject*) {
  // Until it has a file of its own, the dialog of file 2 opens where file 1 came from.
  OpenDialog2.SetInitialDir(ExtractFileDir(OpenDialog1.FileName()));
  if (!Choose(OpenDialog2)) {
    return;
  }
  LoadFile2(*this);
}

void TForm1::Button2DropFile(TObject*, const std::string& FileName) {
  OpenDialog2.SetFileName(FileName);
  LoadFile2(*this);
}

void TForm1::UndoClick(TObject*) {
  const TUndoPlan plan = PlanUndo();
  if (plan.Chance == ucNothing) {
    Label8.SetCaption("Progress: Nothing to undo.");
    return;
  }
  const TUndoRecord& record = *plan.Record;
  if (plan.Chance == ucChanged) {
    ShowMessage(ChangedSinceConverted(record));
    Label8.SetCaption(NotUndone);
    return;
  }
  if (plan.Chance == ucUnreadable) {
    // Gone or unreadable: the error box says why, as for a load.
    Label8.SetCaption(NotUndone);
    throw EInOutError(plan.ErrorCode);
  }
  if (!ConfirmMessage("Undo the last conversion? \"" + record.Target +
                      "\" gets back the content that it had before it was converted.")) {
    return;
  }
  try {
    const TInterruptDeferral deferral;
    UndoConversion(record);
  } catch (const ESaveTargetChanged&) {
    ShowMessage(ChangedSinceConverted(record));
    Label8.SetCaption(NotUndone);
    return;
  } catch (const ESavedWithWarning&) {
    Label8.SetCaption(Undone);
    throw;
  } catch (const ESaveIncomplete& error) {
    Label8.SetCaption(error.WrittenWhole ? Undone : NotUndone);
    throw;
  } catch (...) {
    Label8.SetCaption(NotUndone);
    throw;
  }
  Label8.SetCaption(Undone);
}

void ConvertAndSave() {
  // What the save is to replace, kept before anything is written so that it can be undone.
  TBreedStore& store2 = ConverterState.Store2;
  const std::vector<std::uint8_t> loaded(
      store2.Bytes.begin(), store2.Bytes.begin() + std::max<TBytePosition>(store2.Length, 0));
  const TTransferResult result = TransferRegion(ConverterState);
  if (result == trLengthMismatch) {
    ShowMessage("Progress: Error!");
    Form1->Label8.SetCaption(NotConverted);
    return;
  }
  if (result != trCopied) {
    ShowMessage(TransferRefusalText(result, ConverterState, "File 1", "File 2"));
    Form1->Label8.SetCaption(NotConverted);
    return;
  }

  Form1->Button1.SetEnabled(false);
  Form1->Button2.SetEnabled(false);
  Form1->Label8.SetCaption("Progress: Breed file converted. Saving...");
  Application->ProcessMessages();
  std::optional<TUndoRecord> record;
  try {
    const TInterruptDeferral deferral;
    const std::string path = Form1->OpenDialog2.FileName();
    record = KeepForUndo(ukConversion, path, loaded,
                         std::span(store2.Bytes.data(), static_cast<std::size_t>(store2.Length)));
    SaveBreedFile(path, store2);
  } catch (const EUndoNotKept&) {
    // Without its way back the conversion is not made; the error box says why.
    Form1->Label8.SetCaption(NotConverted);
    Form1->Button1.SetEnabled(true);
    throw;
  } catch (const ESavedWithWarning&) {
    PruneUndoRecords();
    // File 2 is saved; the error box warns that the disk may not hold it yet, or where a
    // leftover safety copy is.
    Form1->Label8.SetCaption(Saved);
    Form1->Button1.SetEnabled(true);
    throw;
  } catch (const ESaveIncomplete& error) {
    // Written whole but not flushed, file 2 reads converted; otherwise its content is in part
    // elsewhere, as the error box says.
    Form1->Label8.SetCaption(error.WrittenWhole ? Saved : NotConverted);
    Form1->Button1.SetEnabled(true);
    throw;
  } catch (...) {
    // The window goes on in the Converted state; the error box that the application shows for
    // the exception says why, and where file 2's content is when it could not stay in place.
    // File 2 holds what it held, which needs no undo.
    if (record) {
      ForgetUndoRecord(*record);
    }
    Form1->Label8.SetCaption(NotConverted);
    Form1->Button1.SetEnabled(true);
    throw;
  }
  PruneUndoRecords();
  Form1->Label8.SetCaption(Saved);
  Form1->Button1.SetEnabled(true);
}
