"""The teacher's classroom kit: keyed copies of the padlock for a class, their check before they
are handed out, and the grading of what the students hand back.

The commands a teacher types are thin launchers into it: scripts/variants (kit.variants),
scripts/verify (kit.verify), scripts/grade (kit.grade), scripts/handout (kit.handout),
scripts/hints (kit.hints.command), scripts/patches (kit.patches), each started by
kit.commands. One module per concern, each importing only those listed before it (a package's
modules by their dotted names):

  errors     Refused, the exit codes of every command, and the one place that turns a refusal, a
             system's error or an interrupt into a message and an exit code
  environment  what the kit reads from the environment (the key's folder, build jobs, the
             emulated PC's processors), read there only
  options    the command line every command shares: its parser, whose --help opens with what
             the command does and ends with its exit codes and the environment its options
             read; the --key and --build-dir options
  files      private files and folders, each written whole (staged); the CSV writer of every
             table (no cell read as a formula); numbers as the tables write them; text made safe
             to print; the output folder's record of what made it
  sheets     reading a teacher's table (encodings, separators, line ends) for rosters and
             submissions alike; the learning platforms' exports recognised as rosters
  keys       the teacher's key and its fingerprint; the keyed draws (answers, layouts, each
             copy's own value)
  pe         reading a PE image (preferred base, sections, imports)
  processes  children in process groups of their own, ended as a whole on a stop signal; the
             process-wide set-up a launcher makes before a command runs
  sandbox    running a Windows program that may be hostile under Wine with nothing to reach
             (bubblewrap): a private home, prefix and display, limits, nothing outlives it
  parallel   the work of each copy done at once in worker processes, as many as the cores (the
             results in the copies' order, the same as one at a time)
  progress   what a long run tells as it goes: its stages, n of N and the time left
  runner     the class's driver and the program it tries, run together in the sandbox; the
             driver's report of a patched copy, read from the lines of the run's nonce alone
  build      a copy's layout source and fill header, the release build folder and the copies'
             build
  answerkey  where each item lies in a copy, from its link map and its code; the item names
  classfolder  a class folder read once into one model: its record, its copies (file, checksum,
             answer, student, name, who) and each copy's places (address, extent, bytes); the
             copy file-name rule, who a copy is, file names compared regardless of case; the
             check that no two copies' layouts collide
  roster     reading a class list; ids as compared (regardless of case and Unicode form), and
             made safe for file names; the copies of a class
  addresses  reading an address in the spellings debuggers and disassemblers print
  mistakes   what a wrong answer is, from the student's own copy; the rule of when answers flag
  hints.texts  the facts of a copy that its hints name, their texts, the rules they keep
  hints.seal  the codes that open a copy's hints (its own, and the class's), the sealing of a
             hint under its code
  hints.page  a student's page of hints (its script and style: kit/hints/page.js, page.css)
  hints.ledger  the releases of hints, a row each
  hints.costs  what a hint released to a student alone costs in grading
  hints.pages  a class's pages, under the teacher's key that made the class
  hints.checks  the check of a class's pages that verify makes
  hints.command  releasing hints and making pages (the command scripts/hints)
  verify     starting every copy and trying it
  report     the class page of a grading, and of a patches grading: its charts (matplotlib) and
             tables, in one HTML file
  lms        grades and feedback back into the course: the import files of Moodle, Canvas and
             Blackboard, the Moodle assignment's grading worksheet read and filled
  handout    the archive that hands each student their copy and page of hints through a Moodle
             assignment (the command scripts/handout)
  patches    grading the patched copies students hand in: where each comes from and what it
             changed, from their bytes; what it does, run in the sandbox with the class's driver;
             its class page and import files (the command scripts/patches)
  grade      scoring the students' submissions: the gradebook and the class page (the command)
  variants   making a class's copies (the command)
  commands   every command by its name, and how a launcher starts one
"""
