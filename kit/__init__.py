"""The teacher's classroom kit: keyed copies of the padlock for a class, their check before they
are handed out, and the grading of what the students hand back.

The commands a teacher types are thin launchers into it: scripts/variants (kit.variants),
scripts/verify (kit.verify), scripts/grade (kit.grade), scripts/handout (kit.exports),
scripts/hints (kit.hints). One module per concern, each importing only those listed before it:

  errors     Refused, the exit codes of every command, and the one place that turns a refusal, a
             system's error or an interrupt into a message and an exit code
  environment  what the kit reads from the environment (the key's folder, build jobs, the
             emulated PC's processors), read there only
  files      private files and folders; the CSV writer of every table (no cell read as a
             formula); numbers as the tables write them; text made safe to print; the answer
             sheet; the output folder's record of what made it
  sheets     reading a teacher's table (encodings, separators, line ends) for rosters and
             submissions alike; the learning platforms' exports recognised as rosters
  keys       the teacher's key and its fingerprint; the keyed draws (answers, layouts, each
             copy's own value)
  roster     reading a class list; ids as compared (regardless of case and Unicode form), and
             made safe for file names; the copies of a class
  pe         reading a PE image (preferred base, sections, imports)
  processes  children in process groups of their own, ended as a whole on a stop signal
  parallel   the work of each copy done at once in worker processes, as many as the cores (the
             results in the copies' order, the same as one at a time)
  progress   what a long run tells as it goes: its stages, n of N and the time left
  build      a copy's layout source and fill header, the release build folder and the copies'
             build
  answerkey  where each item lies in a copy, from its link map and its code; the item names
  addresses  reading an address in the spellings debuggers and disassemblers print
  mistakes   what a wrong answer is, from the student's own copy; the rule of when answers flag
  hints      a copy's hints from its answer key, the sealed page of each student, releases and
             their ledger, what a hint costs (the command scripts/hints)
  verify     starting every copy and trying it
  report     the class page of a grading: its charts (matplotlib) and tables, in one HTML file
  exports    grades back into the course: the import files of Moodle, Canvas and Blackboard; the
             archive that hands each student their copy through a Moodle assignment (the command
             scripts/handout)
  grade      scoring the students' submissions: the gradebook and the class page (the command)
  variants   making a class's copies (the command)
"""
