/*
 * Holds one COM folder dialog for reuse and turns the folder picked in it into an install path.
 * The picker's thread has to be the one that uses the dialog, since COM is set up there.
 */
#include "folder_picker.h"

namespace {

std::optional<std::wstring> pickedFolder(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  // Picking a drive's root, "D:\", gives a doubled separator, which installLayoutFor folds when it
  // is given this text.
  std::wstring folder = std::wstring(path) + L"\\Marlowvane";
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

FolderPicker::FolderPicker() {
  // A failed initialisation must not be matched by CoUninitialize, so comInitialized stays false.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
  comInitialized = true;
  CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ownDialog));
  if (ownDialog) ownDialog->SetOptions(FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  fileDialog = ownDialog;
}

FolderPicker::~FolderPicker() {
  // Releases ownDialog and not fileDialog, which may be a dialog that the caller keeps.
  if (ownDialog) ownDialog->Release();
  if (comInitialized) CoUninitialize();
}

IFileDialog* FolderPicker::showInstead(IFileDialog* dialog) {
  IFileDialog* previous = fileDialog;
  fileDialog = dialog;
  return previous;
}

std::optional<std::wstring> pickInstallFolder(IFileDialog* dialog, HWND owner) {
  if (!dialog) return std::nullopt;
  if (FAILED(dialog->Show(owner))) return std::nullopt;
  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item))) return std::nullopt;
  std::optional<std::wstring> folder = pickedFolder(item);
  item->Release();
  return folder;
}
