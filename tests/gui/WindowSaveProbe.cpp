#include <cstdio>
#include <string>
#include <tuple>

#include "Application.h"
#include "BreedLoader.h"
#include "InOutError.h"
#include "MarkerSearch.h"
#include "QtInternals.h"
#include "Unit1.h"

// Loads file 1 and file 2 (its arguments) and ends with the window's own conversion and save,
// as a click on "Load File 2" does, for tests that stop or kill the window during its save.
// Exits 0 when file 2 was saved, 2 when the save raised.
int main(int argc, char** argv) {
  if (argc != 3) {
    return 64;
  }
  Application->Initialize();
  Application->CreateForm(Form1);
  try {
    LoadBreedFile(argv[1], ConverterState.Store1, nullptr);
    std::tie(ConverterState.Start1, ConverterState.End1) =
        LocateRegion(ConverterState, ConverterState.Store1);
    Form1->OpenDialog2.SetFileName(argv[2]);
    LoadBreedFile(argv[2], ConverterState.Store2, nullptr);
    std::tie(ConverterState.Start2, ConverterState.End2) =
        LocateRegion(ConverterState, ConverterState.Store2);
    ConvertAndSave();
  } catch (const EInOutError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    EndApplication();
    return 2;
  }
  const bool saved = Form1->Label8.Caption() == "Progress: File saved. Please open Petz.";
  EndApplication();
  return saved ? 0 : 1;
}
