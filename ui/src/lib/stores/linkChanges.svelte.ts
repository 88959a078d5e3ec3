// Links made by other actions than the inspector's own (a conflict copy linked to its note): a
// count the inspector's links panel follows, so it shows them at once.

class LinkChangesClass {
  revision = $state(0);

  changed(): void {
    this.revision++;
  }
}

export const LinkChanges = new LinkChangesClass();
