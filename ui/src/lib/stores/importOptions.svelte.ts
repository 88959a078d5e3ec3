// Whether an image's capture time becomes the item's modified or created time at import.

import type { ImportOptions } from "../ipc/types";
import { readJsonPref, writePref } from "../storage";

const KEY = "tamsorel-import-dates";
const DEFAULTS: ImportOptions = { exifToModified: false, exifToCreated: false };

export function readImportOptions(): ImportOptions {
  const stored = readJsonPref(KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return { ...DEFAULTS };
  return { ...DEFAULTS, ...(stored as Partial<ImportOptions>) };
}

class ImportOptionsStoreClass {
  options = $state<ImportOptions>(readImportOptions());

  setExifToModified(flag: boolean): void {
    this.options = { ...this.options, exifToModified: flag };
    this.store();
  }

  setExifToCreated(flag: boolean): void {
    this.options = { ...this.options, exifToCreated: flag };
    this.store();
  }

  private store(): void {
    writePref(KEY, JSON.stringify(this.options));
  }
}

export const ImportOptionsStore = new ImportOptionsStoreClass();
