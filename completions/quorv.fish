# fish completion for quorv: options, --encoding values, files for -c, and
# menu files (*._) for the pattern.
complete -c quorv -s n -l dry-run -d 'Read and report everything, write nothing'
complete -c quorv -l check -d 'Print only the labels that would change'
complete -c quorv -s q -l quiet -d 'Print no report, only the failure lines'
complete -c quorv -s v -l verbose -d 'Tell what became of each label'
complete -c quorv -l prune -d 'Remove the labels no entry names any more'
complete -c quorv -s j -l jobs -x -d 'Put the labels with this many workers'
complete -c quorv -s c -l config -r -F -d 'Read this ulvex.cfg'
complete -c quorv -l to-shift-jis -d 'Write the UTF-8 menus named back in Shift JIS'
complete -c quorv -l encoding -x -a 'auto cp932 utf-8 EUC-JP ISO-8859-1' -d 'Encoding of the report'
complete -c quorv -s h -l help -d 'Print the help'
complete -c quorv -l version -d 'Print the version and the licence'
complete -c quorv -f -a '(__fish_complete_suffix ._)'
