// Small helpers of the Tessel Manager pages. Every page works without them; they
// only save typing.
(function () {
  'use strict';
  function field(form, name) {
    return form.elements.namedItem(name);
  }
  // Typing a name selects the choice the name belongs to; the hint that asks for
  // that by hand is for pages without scripts.
  document.querySelectorAll('input[data-kvt-choice]').forEach(function (input) {
    var choice = document.getElementById(input.getAttribute('data-kvt-choice'));
    if (!choice) return;
    input.addEventListener('input', function () {
      if (input.value) choice.checked = true;
    });
  });
  document.querySelectorAll('.kvt-nojs').forEach(function (hint) {
    hint.hidden = true;
  });
  document.querySelectorAll('form[data-kvt-self]').forEach(function (form) {
    var own = field(form, form.getAttribute('data-kvt-self'));
    var user = field(form, 'KVT_TAG_KVTUSER');
    if (own && user && !own.value) own.value = user.value;
  });
  document.querySelectorAll('form[data-kvt-pick]').forEach(function (form) {
    var target = field(form, form.getAttribute('data-kvt-pick'));
    var list = form.querySelector('select');
    if (!target || !list) return;
    list.addEventListener('change', function () {
      var option = list.options[list.selectedIndex];
      if (option) target.value = option.text.replace(/^\* /, '').trim();
    });
  });
})();
