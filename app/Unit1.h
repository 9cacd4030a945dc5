#pragma once

#include <string>

#include "BreedState.h"
#include "Controls.h"
#include "Dialogs.h"
#include "Form.h"
#include "Menus.h"

// The main window: file 1 and file 2 are loaded with its two buttons, and the status line
// tells how far the conversion has come.
class TForm1 : public TForm {
 public:
  TForm1();

  TGroupBox GroupBox1;
  TButton Button1;  // "Load File 1"
  TButton Button2;  // "Load File 2", enabled once file 1 is loaded
  TOpenDialog OpenDialog1;
  TLabel Label8;  // the status line
  TOpenDialog OpenDialog2;
  TLabel Label1;          // the attribution line
  TPopupMenu PopupMenu1;  // "Undo the last conversion" (Ctrl+Z)

  // Loads file 1 and locates its region.
  void Button1Click(TObject* Sender);
  // Loads the file dropped onto "Load File 1" as if it had been chosen in OpenDialog1.
  void Button1DropFile(TObject* Sender, const std::string& FileName);
  // Loads file 2, locates its region and converts it (ConvertAndSave).
  void Button2Click(TObject* Sender);
  // Loads and converts the file dropped onto "Load File 2" as if chosen in OpenDialog2.
  void Button2DropFile(TObject* Sender, const std::string& FileName);
  // Gives the file of the last conversion back the content that it had before, once the user
  // has agreed, where no other program has written it since.
  void UndoClick(TObject* Sender);
};

// The program's main window.
extern TForm1* Form1;

// The converter's state for the whole run, zero at start.
extern TConverterState ConverterState;

// Copies file 1's region over file 2's and saves file 2 in place, or says why it cannot.
void ConvertAndSave();
