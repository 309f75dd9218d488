"""A class's hints, a module per concern, each importing only those listed before it in the kit's
map (kit/__init__.py): texts (the facts of a copy and its hints' texts, the rules they keep),
seal (codes and the sealing), page (a student's page, with page.js and page.css), ledger (the
releases), costs (what hints cost in grading), pages (a class's pages under its teacher's key),
checks (the pages' check that scripts/verify makes), command (scripts/hints)."""
