// The Load Config dialog: the user's configurations (with delete, after a
// question) and the public ones, each loaded by a click.
import { invoke } from './bridge.js';
import { state } from './state.js';
import { el, icon } from './dom.js';
import { openModal } from './modal.js';
import { loadConfiguration } from './config-load.js';

const BUILTIN = 'quillon';

function entryName(entry) {
  return entry.name || entry.label || BUILTIN;
}

// The id a configuration is loaded and deleted by, as text. The built-in
// entry's id means nothing to the service; it loads by its name.
export function entryKey(entry) {
  if (entryName(entry) === BUILTIN || entry.id === undefined || entry.id === null) return entryName(entry);
  return String(entry.id);
}

export function authorName(entry) {
  return entry.global_name || entry.discord_username || 'Unknown';
}

// The user's configurations, and the damaged files the back end set aside.
async function myConfigs() {
  try {
    const answer = await invoke('list_my_configs', { hero: state.hero });
    return {
      entries: Array.isArray(answer && answer.configs) ? answer.configs : [],
      setAside: Array.isArray(answer && answer.set_aside) ? answer.set_aside.map(String) : [],
    };
  } catch (e) {
    console.error('[list_my_configs]', e);
  }
  try {
    const answer = await invoke('list_configs', { hero: state.hero });
    const entries = Array.isArray(answer) ? answer : Array.isArray(answer && answer.configs) ? answer.configs : [];
    return { entries, setAside: [] };
  } catch (e) {
    console.error('[list_configs]', e);
    return { entries: [], setAside: [] };
  }
}

function message(text) {
  return el('div', { class: 'config-message', text });
}

function isLocal(entry) {
  return entry.local === true || String(entry.id).startsWith('local:');
}

// Asks inside the row before anything is deleted; the row goes once the back
// end agrees, and a refusal is shown in the row.
function confirmDelete(entry, row, entries) {
  const name = entryName(entry);
  const question = isLocal(entry)
    ? 'Delete "' + name + '" from this computer?'
    : 'Delete "' + name + '" from the configuration service? This cannot be undone.';
  const text = el('span', { class: 'config-confirm-text', text: question });
  const yes = el('button', { type: 'button', class: 'config-confirm-delete', text: 'Delete' });
  const no = el('button', { type: 'button', class: 'config-confirm-keep', text: 'Keep' });
  const panel = el('div', { class: 'config-confirm' }, [text, el('div', { class: 'config-confirm-buttons' }, [yes, no])]);
  const before = [...row.childNodes];
  row.classList.add('confirming');
  row.replaceChildren(panel);
  // A click in the question never loads the configuration.
  panel.addEventListener('click', (e) => e.stopPropagation());
  no.addEventListener('click', () => {
    row.classList.remove('confirming');
    row.replaceChildren(...before);
  });
  yes.addEventListener('click', async () => {
    yes.disabled = true;
    no.disabled = true;
    try {
      await invoke('delete_my_config', { hero: state.hero, configId: entryKey(entry) });
      row.remove();
      const i = entries.indexOf(entry);
      if (i >= 0) entries.splice(i, 1);
    } catch (err) {
      text.textContent = 'Could not delete "' + name + '": ' + String((err && err.message) || err);
      yes.remove();
      no.disabled = false;
      no.textContent = 'Close';
    }
  });
  no.focus();
}

function deleteButton(entry, row, entries) {
  const picture = icon('trash-grey', 18);
  const button = el('button', { type: 'button', class: 'config-delete', title: 'Delete' }, [picture]);
  button.addEventListener('mouseenter', () => { picture.src = 'icons/trash-red.svg'; });
  button.addEventListener('mouseleave', () => { picture.src = 'icons/trash-grey.svg'; });
  button.addEventListener('click', (e) => {
    e.stopPropagation();
    picture.src = 'icons/trash-grey.svg';
    confirmDelete(entry, row, entries);
  });
  return button;
}

export async function openConfigPicker() {
  const { entries, setAside } = await myConfigs();
  const myTab = el('button', { type: 'button', class: 'config-tab active', text: 'My Configs' });
  const publicTab = el('button', { type: 'button', class: 'config-tab', text: 'Public' });
  const title = el('div', { class: 'config-title' });
  const list = el('div', { class: 'config-list' });
  const card = el('div', { class: 'config-picker' }, [
    el('div', { class: 'config-tabs' }, [myTab, publicTab]), title, list,
  ]);
  const modal = openModal(card);
  let view = 0;

  const row = (text, highlighted, load) => {
    const r = el('div', { class: 'config-row' + (highlighted ? ' highlighted' : '') },
      [el('span', { class: 'config-name', text })]);
    r.addEventListener('click', () => {
      modal.close();
      load();
    });
    return r;
  };

  const showMine = () => {
    view += 1;
    myTab.classList.add('active');
    publicTab.classList.remove('active');
    title.textContent = 'My Configs - ' + state.hero;
    list.replaceChildren(...setAside.map((path) => el('div', {
      class: 'config-message config-set-aside',
      text: 'A damaged configuration file was set aside as ' + path +
        '. The configurations in it are not listed; the file is kept for you.',
    })));
    const live = entries.filter((entry) => entry && typeof entry === 'object');
    if (!live.length) {
      list.append(message('No saved configs found.'));
      return;
    }
    for (const entry of live) {
      const name = entryName(entry);
      const r = row(name, name === state.configLabel, () => loadConfiguration(entryKey(entry)));
      if (name !== BUILTIN) r.append(deleteButton(entry, r, entries));
      list.append(r);
    }
  };

  const showPublic = async () => {
    const mine = ++view;
    publicTab.classList.add('active');
    myTab.classList.remove('active');
    title.textContent = 'Public Configs';
    list.replaceChildren(message('Loading...'));
    let configs;
    try {
      const answer = await invoke('list_public_configs', { hero: state.hero });
      configs = Array.isArray(answer && answer.configs) ? answer.configs : [];
    } catch (e) {
      console.error('[list_public_configs]', e);
      if (mine === view) list.replaceChildren(message('Failed to load public configs.'));
      return;
    }
    if (mine !== view) return;
    const live = configs.filter((entry) => entry && typeof entry === 'object');
    if (!live.length) {
      list.replaceChildren(message('No public configs found.'));
      return;
    }
    list.replaceChildren(...live.map((entry) => {
      const name = entryName(entry);
      return row(name + ' by ' + authorName(entry), name === state.configLabel,
        () => loadConfiguration(entryKey(entry), name));
    }));
  };

  myTab.addEventListener('click', showMine);
  publicTab.addEventListener('click', showPublic);
  showMine();
  return modal;
}
