/*
 * Keeps one folder dialog from set-up to release, so that each pick reuses it and passes its
 * result to the folder edit box.
 */
#include "folder_picker.h"

#include <string>

#include "main_window.h"

namespace {

void showPickedFolder(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return;
  const std::wstring folder = std::wstring(path) + L"\\Marlowvane";
  SetWindowTextW(folderEdit, folder.c_str());
  // GetDisplayName allocates the path with COM's allocator, so it is freed here, after the edit
  // box has its text.
  CoTaskMemFree(path);
}

}  // namespace

void setUpFolderPicker() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
  comInitialized = true;
  CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&fileDialog));
  if (fileDialog) fileDialog->SetOptions(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
}

void pickInstallFolder(IFileDialog* dialog, HWND owner) {
  if (!dialog) return;
  if (FAILED(dialog->Show(owner))) return;
  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item))) return;
  showPickedFolder(item);
  item->Release();
}

void releaseFolderPicker() {
  // The dialog must go while COM is still initialised; the cleared pointer and flag make a second
  // call do nothing.
  if (fileDialog) fileDialog->Release();
  fileDialog = nullptr;
  if (comInitialized) CoUninitialize();
  comInitialized = false;
}
