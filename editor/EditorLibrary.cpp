// Anchors the ql_editor library while its classes are added.
