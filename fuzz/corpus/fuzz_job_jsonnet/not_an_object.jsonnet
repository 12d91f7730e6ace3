local n = std.length(std.extVar('fuzz'));
if n > 3 then [n, std.manifestJson({ a: n })] else error 'short: ' + n
