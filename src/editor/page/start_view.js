// A new lesson: its title and the picture of its first image set, TOP, which makes TOP.pic,
// TOP.pal and a TOP.dat of record 0 so the lesson runs at once.
import { hasImageSet } from './box_records.js';
import { describeImport, importChoices, importPicture } from './photo_import.js';

export function createStartView(container, ctx) {
  const { state, engine } = ctx;
  container.classList.add('start');
  const h = document.createElement('h2');
  h.textContent = 'A new lesson';
  const intro = document.createElement('p');
  intro.textContent = 'This folder has no first image set (TOP) yet. Give the lesson a title and a first picture; you can draw its boxes next.';
  const form = document.createElement('form');
  const titleLabel = document.createElement('label');
  titleLabel.htmlFor = 'start-title';
  titleLabel.textContent = 'Title (the first line of the title screen)';
  const title = document.createElement('input');
  title.id = 'start-title';
  title.required = true;
  title.size = 40;
  const choices = importChoices('The first picture');
  const make = document.createElement('button');
  make.type = 'submit';
  make.className = 'primary';
  make.textContent = 'Make the lesson';
  const status = document.createElement('p');
  status.setAttribute('role', 'status');
  form.append(titleLabel, title, choices.element, make, status);
  container.append(h, intro, form);

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!title.value.trim()) {
      status.textContent = 'The lesson needs a title.';
      title.focus();
      return;
    }
    const { pixels, options, why } = await choices.pixels();
    if (why) {
      status.textContent = why;
      return;
    }
    const intro = state.findName('intro.txt') ?? 'intro.txt';
    try {
      const result = importPicture(ctx, 'TOP', pixels, options, 'Start the lesson', {
        names: [intro],
        alsoWrite: () => {
          // the title is the first line; whatever lines followed it stay
          let lines = [];
          try {
            if (state.file(intro)) lines = engine.text(intro).split(/\r?\n/);
          } catch {
            lines = [];
          }
          if (lines.length && lines[lines.length - 1] === '') lines.pop();
          lines[0] = title.value.trim();
          engine.putText(intro, lines.join('\n') + '\n');
        },
      });
      state.seal();
      const said = describeImport(result);
      ctx.announce(`The lesson is made${said ? `: ${said}` : ''}`);
      ctx.navigate({ view: 'image_set', stem: state.findName('TOP.pic')?.replace(/\.pic$/i, '') ?? 'TOP' });
    } catch (err) {
      status.textContent = `The lesson could not be made: ${err.message}`;
    }
  });

  return {
    show() {
      if (hasImageSet(state, 'TOP')) {
        status.textContent = 'This lesson has its first image set already.';
      }
      title.focus();
    },
    refresh() {},
  };
}
